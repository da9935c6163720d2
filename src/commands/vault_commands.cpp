#include "commands/rows.hpp"
#include "vault/vault_ref.hpp"

namespace qm_vaviz::commands {

std::vector<Command> vault_rows() {
  return {
      {"parse_vault_ref", Runs::Handler, {arg::string("input")},
       [](Shell&, Args& a) {
         VResult<VaultRef> ref = VaultRef::parse(a.at<std::string>(0));
         return ref ? Reply::json(ref->to_json()) : Reply::fail(ref.error().display());
       }},
  };
}

}  // namespace qm_vaviz::commands
