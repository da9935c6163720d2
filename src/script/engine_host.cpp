#include "script/engine_host.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/frames.hpp"
#include "platform/helper_process.hpp"
#include "platform/runtime.hpp"
#include "script/engine_protocol.hpp"

namespace qm_vaviz::script {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEngineStartFailedText = "internal: the script engine could not start";
// How long a starting engine may take to report ready (a busy machine, a
// cold disk); and what a run may take beyond its two evaluations' time limits
// (its sandbox, the read-out, the way there and back).
constexpr std::chrono::seconds kStartTime{20};
constexpr std::chrono::seconds kRunMargin{5};

struct Engine {
  std::mutex mutex;  // one run at a time; held for the whole run
  std::optional<std::string> program;  // set by use_engine_program
  helper_process::Child child;
  std::optional<frames::Receiver> receiver;
  std::atomic<int> pid{0};  // the child's, readable during a run
};

Engine& engine() {
  static Engine* instance = new Engine;  // never destroyed: a run may be under way at exit
  return *instance;
}

// Stops the engine's process and says how it ended, on standard error.
void stop_engine(Engine& e, const char* why) {
  e.receiver.reset();
  e.pid = 0;
  if (std::optional<std::string> how = e.child.stop()) {
    std::fprintf(stderr, "qm-vaviz: the script engine %s (%s)\n", why, how->c_str());
  }
}

// A running engine that has reported ready: the one kept, or a fresh one.
Result<Unit, std::string> ensure_engine(Engine& e) {
  if (e.child.running()) return Unit{};
  std::optional<std::string> program = e.program ? e.program : helper_process::find_beside_executable(kEngineProgram);
  if (!program) return err(std::string(kEngineStartFailedText) + ": " + std::string(kEngineProgram) + " is missing");
  auto started = helper_process::Child::start(*program);
  if (!started) return err(std::string(kEngineStartFailedText) + ": " + started.error());
  e.child = std::move(started).value();
  e.pid = static_cast<int>(e.child.pid());
  e.receiver.emplace(e.child.fd(), protocol::kMaxEngineFrameBytes);
  frames::Frame ready;
  const frames::Receiver::Got got = e.receiver->next(ready, Clock::now() + kStartTime);
  if (got != frames::Receiver::Got::Frame || ready.kind != protocol::kReady) {
    stop_engine(e, "did not start");
    return err(std::string(kEngineStartFailedText));
  }
  return Unit{};
}

// The run's end when the engine did not answer it: what was told so far,
// `request` null, and why.
ScriptOutput ended_early(ScriptOutput told, std::string_view why) {
  told.request.reset();
  told.error = std::string(why);
  return told;
}

// Reads the engine's frames for the run under way until its Done.
ScriptOutput await_answer(Engine& e, Clock::time_point deadline) {
  runtime::Waiting waiting;  // a task that waits here holds no place in the pool
  ScriptOutput told;
  frames::Frame frame;
  for (;;) {
    const frames::Receiver::Got got = e.receiver->next(frame, deadline);
    if (got == frames::Receiver::Got::TimedOut) {
      stop_engine(e, "took longer than its time limits");
      return ended_early(std::move(told), js::kTimeLimitText);
    }
    if (got != frames::Receiver::Got::Frame) break;
    if (frame.kind == protocol::kEntry && frame.fields.size() == 1) {
      protocol::apply_entry(frame.fields[0], told);
    } else if (std::optional<ScriptOutput> done = protocol::decode_done(frame)) {
      return std::move(*done);
    } else {
      break;
    }
  }
  stop_engine(e, "stopped unexpectedly");
  return ended_early(std::move(told), kEngineStoppedText);
}

}  // namespace

ScriptOutput run_in_engine(std::string_view binding, std::string_view script, const js::Limits& limits) {
  if (binding.size() + script.size() > protocol::kMaxRunBytes) return failed_with(std::string(kPreludeFailedText));
  const std::string request = protocol::encode_run(binding, script, limits);
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  // An engine that ended while it waited for this run is replaced, once.
  for (int attempt = 0;; ++attempt) {
    if (auto ready = ensure_engine(e); !ready) return failed_with(std::move(ready).error());
    if (frames::send(e.child.fd(), request)) break;
    stop_engine(e, "had stopped");
    if (attempt == 1) return failed_with(std::string(kEngineStoppedText));
  }
  const Clock::time_point deadline = Clock::now() + 2 * limits.time + kRunMargin;
  return await_answer(e, deadline);
}

void use_engine_program(std::string path) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  e.program = std::move(path);
}

int engine_pid() { return engine().pid.load(); }

}  // namespace qm_vaviz::script
