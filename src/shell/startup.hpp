#pragma once
// The start-up hook, shared by the window and the headless driver. It runs once
// on the main thread before any command is served, and never fails. It sweeps
// the data directory of temporary files that killed writes left behind.

#include <string>
#include <vector>

#include "core/config.hpp"

namespace qm_vaviz::startup {

// `launch_args` are the first launch's own arguments; the plorvex-api URLs
// among them reach the deep-link listener.
void run_hook(Config& config, const std::vector<std::string>& launch_args);

// The build-target line printed at start.
std::string build_target_line();

}  // namespace qm_vaviz::startup
