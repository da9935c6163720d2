// The script engine's process: a fault of the engine (a kill, a crash, a
// hang) costs the run under way and nothing else, and the engine runs
// confined.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/json_codec.hpp"
#include "script/engine_host.hpp"
#include "script/script.hpp"
#include "main_loop.hpp"

using namespace qm_vaviz;

namespace {

std::string run(const std::string& script, const js::Limits& limits = {}) {
  return codec::write(script::run_script("test", script, Json::object(), limits));
}

const std::string kPlain = R"({"checks":[],"logs":["1"],"varSets":[],"request":{"headers":[],"url":null,"body":null},"error":null})";

// The engine's process, started by a plain run when none runs yet.
int running_engine() {
  if (script::engine_pid() == 0) {
    EXPECT_EQ(run("vaviz.log(1)"), kPlain);
  }
  return script::engine_pid();
}

// The CPU time a process has spent, in clock ticks (utime + stime of /proc/PID/stat).
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

std::string status_line(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return "";
}

// A script that records, then computes until something outside ends it.
const char* kLongScript = "vaviz.log('before'); vaviz.check('c', () => {}); for (;;) {}";

js::Limits endless() {
  js::Limits limits;
  limits.loop_iterations = ~std::uint64_t{0};
  limits.time = std::chrono::minutes(10);
  return limits;
}

// Runs kLongScript on a thread of its own, waits until the engine has spent
// a tenth of a second of computing on it, and sends the engine `signal`.
std::string run_and_signal(int signal, const js::Limits& limits) {
  const int pid = running_engine();
  EXPECT_NE(pid, 0);
  const long idle = cpu_ticks(pid);
  std::string answer;
  std::thread runner([&] { answer = run(kLongScript, limits); });
  EXPECT_TRUE(pump_until([&] { return cpu_ticks(pid) >= idle + 5; }, std::chrono::seconds(60)));
  ::kill(pid, signal);
  runner.join();
  return answer;
}

}  // namespace

TEST(ScriptEngine, AnEngineThatDiesCostsTheRunUnderWayOnly) {
  const std::string stopped = R"({"checks":[{"name":"c","passed":true,"error":null}],"logs":["before"],"varSets":[],)"
                              R"("request":null,"error":"the script engine stopped unexpectedly"})";
  for (int signal : {SIGKILL, SIGTERM}) {
    const int before = running_engine();
    EXPECT_EQ(run_and_signal(signal, endless()), stopped) << "signal " << signal;
    // The next run gets a fresh engine.
    EXPECT_EQ(run("vaviz.log(1)"), kPlain) << "signal " << signal;
    EXPECT_NE(script::engine_pid(), before);
  }
}

TEST(ScriptEngine, AnEngineThatHangsIsEndedAtTheRunsDeadline) {
  js::Limits quick = endless();
  quick.time = std::chrono::seconds(3);
  // Stopped, it never answers: the wait ends at the deadline the run's
  // limits set, and the engine is replaced.
  const int before = running_engine();
  const std::string answer = run_and_signal(SIGSTOP, quick);
  EXPECT_EQ(answer, R"({"checks":[{"name":"c","passed":true,"error":null}],"logs":["before"],"varSets":[],)"
                    R"("request":null,"error":"InternalError: time limit exceeded"})");
  EXPECT_EQ(script::engine_pid(), 0);
  EXPECT_EQ(run("vaviz.log(1)"), kPlain);
  EXPECT_NE(script::engine_pid(), before);
}

TEST(ScriptEngine, TheKernelCapsTheEnginesMemory) {
  // Far beyond the kernel's cap: only the cap stops the script's growth.
  js::Limits unbounded;
  unbounded.heap_bytes = std::size_t{64} << 30;
  const ScriptOutput out = script::run_script(
      "test", "vaviz.log('x'); const a = []; for (;;) a.push(new ArrayBuffer(64 << 20))", Json::object(), unbounded);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.logs, std::vector<std::string>{"x"});
  EXPECT_EQ(run("vaviz.log(1)"), kPlain);
}

TEST(ScriptEngine, RunsConfined) {
  const int pid = running_engine();
  EXPECT_EQ(status_line(pid, "Seccomp:"), "Seccomp:\t2");
  EXPECT_EQ(status_line(pid, "NoNewPrivs:"), "NoNewPrivs:\t1");
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string data;
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max data size", 0) == 0) data = line;
  }
  EXPECT_NE(data.find(std::to_string(std::size_t{2} << 30)), std::string::npos) << data;
}
