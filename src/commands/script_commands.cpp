// The script sandbox's command: runs a pre-request or test script in the
// script engine's process and answers what it recorded. The calls queue
// behind one another, off the main thread, which the wait for the engine
// never holds.

#include "commands/rows.hpp"
#include "script/script.hpp"

namespace qm_vaviz::commands {

std::vector<Command> script_rows() {
  return {
      row("vaviz_run_script", Runs::OwnQueue,
          [](Shell&, const std::string& phase, const std::string& script, Json context) {
            return VResult<ScriptOutput>(script::run_script(phase, script, std::move(context)));
          },
          arg::string("phase"), arg::string("script"), arg::any_json("context")),
  };
}

}  // namespace qm_vaviz::commands
