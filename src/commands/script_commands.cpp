// The script sandbox's command: runs a pre-request or test script on the main
// thread and answers what it recorded.

#include "commands/rows.hpp"
#include "script/script.hpp"

namespace qm_vaviz::commands {

std::vector<Command> script_rows() {
  return {
      {"vaviz_run_script", Runs::MainThread, {arg::string("phase"), arg::string("script"), arg::any_json("context")},
       [](Shell&, Args& a) {
         ScriptOutput output =
             script::run_script(a.at<std::string>(0), a.at<std::string>(1), std::move(a.at<Json>(2)));
         return Reply{true, codec::write(output)};
       }},
  };
}

}  // namespace qm_vaviz::commands
