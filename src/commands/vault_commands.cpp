#include "commands/rows.hpp"
#include "vault/vault_ref.hpp"

namespace qm_vaviz::commands {

std::vector<Command> vault_rows() {
  return {
      row("parse_vault_ref", Runs::Handler, [](Shell&, const std::string& input) { return VaultRef::parse(input); },
          arg::string("input")),
  };
}

}  // namespace qm_vaviz::commands
