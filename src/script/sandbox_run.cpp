#include "script/sandbox_run.hpp"

#include <memory>
#include <string>

#include "script/prelude.hpp"

namespace qm_vaviz::script {
namespace {

// The global the prelude takes the listener from (and deletes).
constexpr std::string_view kListenerName = "__record";

// What globalThis.__out holds, or why it gives no output. It is walked from
// the native side, so nothing the script put there or replaced (toJSON,
// getters, proxies, JSON itself, prototypes) runs or is believed.
Result<ScriptOutput, std::string> read_record(js::Sandbox& sandbox) {
  auto data = sandbox.read_data("__out", kMaxOutputBytes);
  if (!data) {
    if (data.error().too_large) return err(std::string(kOutputTooLargeText));
    return err(std::string(kUnreadableOutputText) + data.error().why);
  }
  auto output = codec::read_taken<ScriptOutput>(data.value());
  if (!output) return err(std::string(kUnreadableOutputText) + output.error());
  apply_caps(output.value());
  return std::move(output).value();
}

}  // namespace

ScriptOutput read_out(js::Sandbox& sandbox) {
  auto output = read_record(sandbox);
  if (!output) return failed_with(std::move(output).error());
  return std::move(output).value();
}

ScriptOutput run_in_sandbox(std::string_view binding, std::string_view script, const js::Limits& limits,
                            js::HostFunction listener) {
  auto opened = js::Sandbox::open(limits);
  if (!opened) return failed_with("internal: " + opened.error());
  std::unique_ptr<js::Sandbox> sandbox = std::move(opened).value();
  if (listener && !sandbox->define_function(kListenerName, std::move(listener))) {
    return failed_with(std::string(kPreludeFailedText));
  }
  // The first source: the binding, then the prelude on the line after it,
  // both parsed afresh into this run's fresh global.
  if (!sandbox->evaluate(binding, js::FixedScript{prelude_text(), 2}).completed) {
    return failed_with(std::string(kPreludeFailedText));
  }
  js::Evaluation ran = sandbox->evaluate(second_source(script));
  auto output = read_record(*sandbox);
  // A run that ended in an error says so, whatever the read-out gave: the
  // script's own error text wins unless it is empty, which says nothing.
  if (!output) return failed_with(ran.completed ? std::move(output).error() : std::move(ran.error));
  if (!ran.completed && (!output->error || output->error->empty())) output->error = std::move(ran.error);
  return std::move(output).value();
}

}  // namespace qm_vaviz::script
