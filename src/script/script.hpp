#pragma once
// The script runner: a user's pre-request or test script in a fresh sandbox,
// behind the prelude, read back as a ScriptOutput. A failing script never
// fails the run: its failure comes back in `error`. The sandboxes live in the
// script engine, a helper process of ours (engine_host.hpp); what runs inside
// it is sandbox_run.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/js.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz {

struct ScriptCheck {
  std::string name;
  bool passed = false;
  std::optional<std::string> error;
};

struct VarSet {
  std::string scope;  // "env", "globals" or "collection"
  std::string key;
  std::optional<std::string> value;  // null: removed, or set to null or undefined
};

struct RequestEdit {
  codec::Pairs headers;  // added, never replacing
  std::optional<std::string> url;
  std::optional<std::string> body;
};

struct ScriptOutput {
  std::vector<ScriptCheck> checks;
  std::vector<std::string> logs;
  std::vector<VarSet> var_sets;  // "varSets"
  std::optional<RequestEdit> request;
  std::optional<std::string> error;
};

namespace script {

// Most entries kept in each list of an output (checks, logs, variable
// changes, added headers), and the longest read-out text accepted.
inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::size_t kMaxOutputBytes = std::size_t{32} << 20;

inline constexpr std::string_view kPreludeFailedText = "internal: sandbox prelude failed to initialize";
// The engine's process ended during the run (a crash, the kernel's
// out-of-memory killer, a kill from outside): what it had recorded stays.
inline constexpr std::string_view kEngineStoppedText = "the script engine stopped unexpectedly";
inline constexpr std::string_view kOutputTooLargeText = "InternalError: script output limit exceeded";
// Followed by why: the read-out's own error (a limit, a thrown value), or the
// text's fault when it is no ScriptOutput.
inline constexpr std::string_view kUnreadableOutputText = "InternalError: the script's output could not be read: ";

// "globalThis.__ctx = <compact context>;\n": the first source is this text
// followed by the prelude, which the engine parses afresh and runs after it.
std::string context_binding(const Json& context);
// The user's script inside the fixed try/catch wrapper.
std::string second_source(std::string_view script);

// `phase` is not read: pre-request and test scripts run alike. Runs in the
// script engine's process, one run at a time, whatever thread calls.
ScriptOutput run_script(std::string_view phase, std::string_view script, Json context,
                        const js::Limits& limits = {});

// The empty output with `error`.
ScriptOutput failed_with(std::string error);
// Cuts each list of the output to kMaxEntries.
void apply_caps(ScriptOutput& output);

}  // namespace script
}  // namespace qm_vaviz

namespace qm_vaviz::codec {
RecordSpec<ScriptCheck> record_table(Tag<ScriptCheck>);
RecordSpec<VarSet> record_table(Tag<VarSet>);
RecordSpec<RequestEdit> record_table(Tag<RequestEdit>);
RecordSpec<ScriptOutput> record_table(Tag<ScriptOutput>);
}  // namespace qm_vaviz::codec
