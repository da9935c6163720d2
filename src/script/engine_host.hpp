#pragma once
// The script engine seen from the app: a helper process of ours
// (qm-vaviz-script) that runs every sandbox, so that a fault of the engine
// costs one run, never the app. It is started on the first run and kept for
// the next ones; each run still gets a fresh sandbox in it. When it ends
// during a run, the run answers kEngineStoppedText with what the prelude had
// recorded by then (the engine tells each entry as it is made), and the next
// run starts a fresh one. The wait for it is bounded by the run's own limits.

#include <string>
#include <string_view>

#include "platform/js.hpp"
#include "script/script.hpp"

namespace qm_vaviz::script {

// The program's file name, found beside the app's executable (or under
// ../libexec/qm-vaviz/ from it).
inline constexpr std::string_view kEngineProgram = "qm-vaviz-script";

// Runs one script in the engine's process, one run at a time.
ScriptOutput run_in_engine(std::string_view binding, std::string_view script, const js::Limits& limits);

// Uses the program at `path` instead of looking for it (for programs that do
// not live beside it: the tests, the benchmarks).
void use_engine_program(std::string path);

// The engine's process id while it runs, else 0 (for tests and diagnostics).
int engine_pid();

}  // namespace qm_vaviz::script
