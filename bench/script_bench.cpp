// Script runs: a fresh sandbox with the prelude and a 15-line test script, and
// a 4,000,000-iteration loop, each in the script engine's process as the app
// runs them (the way there and back included), against a bare sandbox in this
// process that only evaluates an empty script (the engine's own cost of a
// fresh global), and against
// postman-sandbox on node running the same script and loop (bench/postman,
// installed by ./dev bench) in one context reused for every run, as newman
// runs a collection, and in a fresh context per run. Every time is the median
// of five rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_script.hpp"
#include "bench_util.hpp"
#include "platform/js.hpp"
#include "script/engine_host.hpp"
#include "script/script.hpp"

using namespace qm_vaviz;

namespace {

const char* kContext = R"({
  "request": {"method": "GET", "url": "https://api.example.com/v1/items?page=2",
              "headers": [["Accept", "application/json"]], "body": null},
  "response": {"code": 200, "responseTime": 42, "headers": [["Content-Type", "application/json"]],
               "body": "{\"items\":[{\"id\":1,\"name\":\"a\"},{\"id\":2,\"name\":\"b\"}],\"next\":3}"},
  "variables": {"env": {"token_name": "bench"}, "globals": {}, "collection": {}, "data": {}}
})";

// The median over five rounds of the seconds per run of `runs` runs, after one untimed run.
double median_seconds_per_run(int runs, const std::function<void()>& body) {
  body();
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) body();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    rounds.push_back(spent.count() / runs);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[2];
}

// The baseline's {"reused": {"test_ms", "loop_ms"}, "fresh": {...}}, or null
// when node or the package is missing.
Json postman_sandbox_times() {
  const std::string command = "node " QM_VAVIZ_BENCH_DIR "/postman/sandbox_runs.mjs 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nullptr;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
  const Json times = Json::parse(text, nullptr, false);
  return times.is_object() && times.contains("reused") && times.contains("fresh") ? times : Json(nullptr);
}

void report_against(const char* name, double peer_seconds, double ours_seconds) {
  std::printf("%-44s %10.3f ms   ours x%.3f of it\n", name, peer_seconds * 1e3, ours_seconds / peer_seconds);
}

}  // namespace

int main() {
  script::use_engine_program(QM_VAVIZ_SCRIPT_ENGINE);
  const Json context = Json::parse(kContext);
  const double bare = median_seconds_per_run(200, [] {
    auto sandbox = js::Sandbox::open();
    if (sandbox) (void)sandbox.value()->evaluate("");
  });
  const double test_script =
      median_seconds_per_run(200, [&] { (void)script::run_script("test", bench::kTestScript, context); });
  const double loop = median_seconds_per_run(
      1, [&] { (void)script::run_script("test", "for (let i = 0; i < 4000000; i++) {}", context); });

  bench::report("bare sandbox, empty script (baseline)", bare, bare);
  bench::report("prelude + 15-line test script", test_script, bare);
  bench::report("prelude + 4,000,000-iteration loop", loop, bare);
  std::printf("%-44s %10.0f runs/s\n", "test script runs per second", 1.0 / test_script);
  const Json postman = postman_sandbox_times();
  if (postman.is_null()) {
    std::printf("postman-sandbox: not installed (./dev bench installs bench/postman)\n");
  } else {
    const Json& reused = postman["reused"];
    const Json& fresh = postman["fresh"];
    report_against("postman-sandbox, reused context: test script", reused["test_ms"].get<double>() / 1e3,
                   test_script);
    report_against("postman-sandbox, reused context: loop", reused["loop_ms"].get<double>() / 1e3, loop);
    report_against("postman-sandbox, fresh context: test script", fresh["test_ms"].get<double>() / 1e3,
                   test_script);
    report_against("postman-sandbox, fresh context: loop", fresh["loop_ms"].get<double>() / 1e3, loop);
  }
  const ScriptOutput out = script::run_script("test", bench::kTestScript, context);
  std::size_t passed = 0;
  for (const ScriptCheck& check : out.checks) passed += check.passed ? 1 : 0;
  std::printf("%-44s %zu of %zu passed\n", "checks of the test script", passed, out.checks.size());
  return passed == out.checks.size() && !out.error ? 0 : 1;
}
