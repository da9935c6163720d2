// The script sandbox's command: runs a pre-request or test script on the main
// thread and answers what it recorded.

#include "commands/rows.hpp"
#include "script/script.hpp"

namespace qm_vaviz::commands {

std::vector<Command> script_rows() {
  return {
      row("vaviz_run_script", Runs::MainThread,
          [](Shell&, const std::string& phase, const std::string& script, Json context) {
            return VResult<ScriptOutput>(script::run_script(phase, script, std::move(context)));
          },
          arg::string("phase"), arg::string("script"), arg::any_json("context")),
  };
}

}  // namespace qm_vaviz::commands
