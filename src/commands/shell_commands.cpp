#include "commands/shell_commands.hpp"

#include "commands/rows.hpp"
#include "shell/app_info.hpp"

namespace qm_vaviz::commands {

OrderedJson VavizStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["version"] = version;
  out["enabled"] = enabled;
  out["signed_in_as"] = signed_in_as ? OrderedJson(*signed_in_as) : OrderedJson(nullptr);
  out["api_base"] = api_base;
  out["api_base_locked"] = api_base_locked;
  return out;
}

VavizStatus vaviz_status(const Config& config) {
  VavizStatus status{app_info::kPackageName, app_info::kVersion, config.enabled(), std::nullopt, "", false};
  // No session store exists in this build, so nobody is signed in.
  status.api_base = config.base();
  status.api_base_locked = config.api_base_locked();
  return status;
}

std::vector<Command> shell_rows() {
  return {
      {"vaviz_status", Runs::Handler, {},
       [](Shell& shell, Args&) { return Reply::json(vaviz_status(shell.config).to_json()); }},
  };
}

}  // namespace qm_vaviz::commands
