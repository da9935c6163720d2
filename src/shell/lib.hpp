#pragma once

namespace qm_vaviz {

// Starts the program: declines when switched off, else runs the window until
// the event loop ends. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace qm_vaviz
