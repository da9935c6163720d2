// The script engine's process, qm-vaviz-script: the app starts it with its
// socket as descriptor 3 (engine_host.cpp) and talks to it as
// engine_protocol.hpp says. It sets the engine up on a thread with a stack of
// known size, runs one script to warm it up (so that every thread and table
// the engine makes exists), caps its own memory, confines itself to
// computation, says it is ready and then runs each script it is sent, every
// one in a fresh sandbox. It ends when the app closes its side.

#include <dirent.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <string>

#include "platform/confinement.hpp"
#include "platform/frames.hpp"
#include "platform/helper_process.hpp"
#include "script/engine_protocol.hpp"
#include "script/sandbox_run.hpp"

namespace {

using namespace qm_vaviz;

// The engine thread's stack: the engine shares it out (platform/js.cpp), so
// that 400 nested calls through any built-in fit with room to spare.
constexpr std::size_t kEngineStackBytes = std::size_t{64} << 20;
// The kernel's cap on the process's data: the engine as it starts (some
// 100 MiB of mappings, the stack above among them), one run's heap cap one
// and a half times over (the engine's own collector cap), the largest
// request and answer, and room for the malloc arenas of its threads.
constexpr std::size_t kMemoryCapBytes = std::size_t{2} << 30;

constexpr int kSocket = helper_process::kSocketFd;

constexpr const char* kWarmUp =
    "vaviz.check('warm', () => expect({a: [1]}).toEqual({a: [1]})); vaviz.vars.set('k', 1); vaviz.log('ready')";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "qm-vaviz-script: %s\n", why.c_str());
  std::_Exit(2);
}

// Threads of this process that have not yet named themselves: ours (the
// main thread, the engine's and its watchdog) never do; the engine's helper
// threads do so first thing as they start.
int unnamed_threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int unnamed = 0;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "qm-vaviz-script") ++unnamed;
  }
  ::closedir(tasks);
  return unnamed;
}

// The engine's helper threads start on their own time; one that starts
// after the confinement cannot set itself up. So the confinement waits for
// them, a few seconds at most.
void await_engine_threads() {
  constexpr int kOurThreads = 3;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (unnamed_threads() > kOurThreads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void set_up() {
  (void)script::run_in_sandbox(script::context_binding(Json()), kWarmUp, js::Limits{}, [](const std::vector<Json>&) {});
  await_engine_threads();
  if (auto capped = confinement::cap_memory(kMemoryCapBytes); !capped) fail(capped.error());
  if (auto confined = confinement::allow_only_computation(); !confined) fail(confined.error());
}

// One run: its entries are told as they are recorded, within the cap on
// what a run may tell, then its output.
bool serve_run(script::protocol::RunRequest request) {
  std::size_t told = 0;
  auto listener = [&told](const std::vector<Json>& entry) {
    const std::string frame = script::protocol::encode_entry(entry);
    if (told + frame.size() > script::protocol::kMaxToldBytes) return;
    told += frame.size();
    (void)frames::send(kSocket, frame);
  };
  const ScriptOutput output = script::run_in_sandbox(request.binding, request.script, request.limits, listener);
  std::string done = script::protocol::encode_done(output);
  if (done.size() > script::protocol::kMaxEngineFrameBytes) {
    done = script::protocol::encode_done(script::failed_with(std::string(script::kOutputTooLargeText)));
  }
  return frames::send(kSocket, done);
}

void* serve(void*) {
  set_up();
  if (!frames::send(kSocket, script::protocol::kReady, {})) std::_Exit(0);
  frames::Receiver receiver(kSocket, script::protocol::kMaxRunBytes);
  for (;;) {
    frames::Frame frame;
    if (receiver.next(frame) != frames::Receiver::Got::Frame) std::_Exit(0);  // the app has gone
    std::optional<script::protocol::RunRequest> request = script::protocol::decode_run(std::move(frame));
    if (!request) fail("a request that is no run");
    if (!serve_run(std::move(*request))) std::_Exit(0);
  }
}

}  // namespace

int main() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kEngineStackBytes);
  pthread_t engine;
  if (pthread_create(&engine, &attributes, serve, nullptr) != 0) fail("the engine's thread could not start");
  pthread_join(engine, nullptr);
  return 0;
}
