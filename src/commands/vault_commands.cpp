// The vault commands: the user's vaults and borrowable credentials, credential
// creation, and the reading of vault references.

#include "commands/rows.hpp"
#include "commands/signed_in.hpp"
#include "vault/vault_ref.hpp"
#include "vault/vaults.hpp"

namespace qm_vaviz::commands {

std::vector<Command> vault_rows() {
  return {
      {"parse_vault_ref", Runs::Handler, {arg::string("input")},
       [](Shell&, Args& a) { return answer(VaultRef::parse(a.at<std::string>(0))); }},
      {"vaviz_list_vaults", Runs::Task, {},
       [](Shell& shell, Args&) { return for_signed_in(shell, broker::list_vaults); }},
      {"vaviz_list_borrowable", Runs::Task, {},
       [](Shell& shell, Args&) { return for_signed_in(shell, broker::list_borrowable); }},
      {"vaviz_create_credential", Runs::Task,
       {arg::string("vaultId"), arg::string("name"), arg::string("value"), arg::optional_string("credentialType")},
       [](Shell& shell, Args& a) {
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           const std::string type = a.at<std::optional<std::string>>(3).value_or(broker::kDefaultCredentialType);
           return broker::create_credential(base, token, a.at<std::string>(0), type, a.at<std::string>(1),
                                            a.at<std::string>(2));
         });
       }},
  };
}

}  // namespace qm_vaviz::commands
