#pragma once
// Each subsystem's rows of the command table, in its own file.

#include <vector>

#include "commands/command_table.hpp"

namespace qm_vaviz::commands {

std::vector<Command> shell_rows();
std::vector<Command> store_rows();
std::vector<Command> account_rows();
std::vector<Command> oauth_rows();
std::vector<Command> http_rows();
std::vector<Command> vault_rows();
std::vector<Command> sync_rows();
std::vector<Command> ai_rows();
std::vector<Command> script_rows();
std::vector<Command> ws_rows();
std::vector<Command> local_rows();

}  // namespace qm_vaviz::commands
