// The vault commands: the user's vaults and borrowable credentials, credential
// creation, and the reading of vault references.

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "vault/vault_ref.hpp"
#include "vault/vaults.hpp"

namespace qm_vaviz::commands {

// parse_vault_ref works on its input text alone, so it is the one row here without the session
// gate and also answers a user who is not signed in.
std::vector<Command> vault_rows() {
  return {
      row("parse_vault_ref", Runs::Handler, [](Shell&, const std::string& input) { return VaultRef::parse(input); },
          arg::string("input")),
      row("vaviz_list_vaults", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session) {
            return broker::list_vaults(base, session.token);
          })),
      row("vaviz_list_borrowable", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session) {
            return broker::list_borrowable(base, session.token);
          })),
      row("vaviz_create_credential", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session, const std::string& vault_id,
                          const std::string& name, const std::string& value,
                          const std::optional<std::string>& credential_type) {
            // The default replaces only a missing type; an empty string sent by the page counts as
            // a value and is kept.
            const std::string type = credential_type.value_or(broker::kDefaultCredentialType);
            // The type goes before the name and the value here, although the page's arguments list
            // it last. All of them are strings, so a mix-up would compile.
            return broker::create_credential(base, session.token, vault_id, type, name, value);
          }),
          arg::string("vaultId"), arg::string("name"), arg::string("value"), arg::optional_string("credentialType")),
  };
}

}  // namespace qm_vaviz::commands
