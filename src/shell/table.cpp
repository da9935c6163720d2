// Every command the page can call, gathered from the subsystems' row files.

#include "commands/command_table.hpp"
#include "commands/rows.hpp"

namespace qm_vaviz::commands {

const CommandTable& table() {
  static const CommandTable instance([] {
    std::vector<Command> rows;
    for (auto part : {shell_rows, store_rows, account_rows, http_rows, oauth_rows, vault_rows, sync_rows, ai_rows,
                      script_rows, ws_rows, local_rows}) {
      for (Command& row : part()) rows.push_back(std::move(row));
    }
    return rows;
  }());
  return instance;
}

}  // namespace qm_vaviz::commands
