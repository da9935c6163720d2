// The command path as the page uses it, through the headless driver
// qm-vaviz-call, against the peers on the same loopback target in the same run:
//   - a GET of 512 bytes, one send at a time, against `curl -K` fetching 1000 URLs;
//   - a 50 MiB streamed body (bytes and text) to /dev/null, against one curl process;
//   - 1000 x (send + test script through vaviz_run_script), against newman
//     (bench/postman) running the same request and test 1000 times;
//   - 1000 sends written at once: the driver's peak thread count and memory,
//     beside 100 at once.
// Each figure is the median of five rounds. The driver signs in through a
// session planted in the keyring of the private session ./dev bench opens.
// Arguments name the parts to run (send, stream, script, burst); none runs all.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "bench_target.hpp"
#include "bench_script.hpp"
#include "bench_driver.hpp"
#include "bench_util.hpp"
#include "platform/json.hpp"

using namespace qm_vaviz;

namespace {

constexpr const char* kBase = "http://127.0.0.1:9";  // never contacted: no send here borrows from a vault
constexpr int kRounds = 5;
constexpr int kSends = 1000;

std::string driver_path() {
  const char* chosen = std::getenv("QM_VAVIZ_DRIVER");
  return chosen != nullptr ? chosen : QM_VAVIZ_DRIVER_PATH;
}

std::string send_line(long id, const std::string& url, bool stream) {
  Json request{{"method", "GET"}, {"url", url}, {"headers", Json::array()}};
  if (stream) {
    request["stream"] = true;
    request["stream_id"] = "bench";
  }
  return json_text(Json{{"id", id}, {"cmd", "vaviz_send"}, {"args", {{"request", request}}}}) + "\n";
}

void must_succeed(const std::string& answer) {
  if (answer.find(",\"ok\":") == std::string::npos) {
    std::fprintf(stderr, "qm-vaviz bench: %s", answer.substr(0, 300).c_str());
    throw std::runtime_error("a command failed");
  }
}

double run_process(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  bench::Child child(argv, true);
  child.close_input();
  if (child.wait() != 0) std::fprintf(stderr, "qm-vaviz bench: %s failed\n", argv[0].c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path scratch_file(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("qm-vaviz-bench-" + name);
  std::ofstream(path) << text;
  return path;
}

void print_ratio(const char* name, double ours, double peer, const char* unit, double scale) {
  std::printf("%-48s ours %10.3f %s   peer %10.3f %s   x%.2f of the peer\n", name, ours * scale, unit, peer * scale,
              unit, ours / peer);
}

// --- a GET of 512 bytes, one at a time ---------------------------------------

void lockstep_sends(const bench::Target& target) {
  const std::string url = target.url("/text?size=512");
  std::string config;
  for (int i = 0; i < kSends; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  const auto urls = scratch_file("urls.curl", config);

  bench::Child driver({driver_path()}, false);
  long id = 0;
  must_succeed((driver.write(send_line(++id, url, false)), driver.answer(id)));  // warm: the connection is open
  const double ours = bench::median_seconds(kRounds, [&] {
    for (int i = 0; i < kSends; ++i) {
      driver.write(send_line(++id, url, false));
      must_succeed(driver.answer(id));
    }
  }) / kSends;
  const double curl = bench::median_seconds(kRounds, [&] { run_process({"/usr/bin/curl", "-s", "-K", urls}); }) / kSends;
  print_ratio("GET 512 B, lockstep, per send", ours, curl, "ms", 1e3);
  std::filesystem::remove(urls);
}

// --- a 50 MiB streamed body to /dev/null -------------------------------------

void streamed_body(const bench::Target& target, const std::string& type, const char* name) {
  const std::string url = target.url("/big?kib=51200&type=" + type);
  const std::string line = send_line(1, url, true);
  const double ours = bench::median_seconds(kRounds, [&] {
    bench::Child driver({driver_path()}, true);
    driver.write(line);
    driver.close_input();
    driver.wait();
  });
  const double curl = bench::median_seconds(kRounds, [&] { run_process({"/usr/bin/curl", "-s", "-o", "/dev/null", url}); });
  print_ratio(name, ours, curl, "ms", 1e3);
}

// --- 1000 x (send + test script) ---------------------------------------------

// The same test script in the peer's script API, shared with bench/postman/sandbox_runs.mjs.
std::string postman_test_script() {
  std::ifstream in(std::string(QM_VAVIZ_BENCH_DIR) + "/postman/test_script.js");
  if (!in) throw std::runtime_error("bench/postman/test_script.js cannot be read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test script's context as the page builds it from the request and its answer.
Json script_context(const std::string& url, const Json& response) {
  return Json{{"request", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"body", nullptr}}},
              {"response",
               {{"code", response["status"]},
                {"responseTime", response["duration_ms"]},
                {"headers", response["headers"]},
                {"body", response["body"]}}},
              {"variables", {{"env", {{"token_name", "bench"}}}, {"globals", Json::object()},
                             {"collection", Json::object()}, {"data", Json::object()}}}};
}

std::string newman_collection(const std::string& url) {
  std::vector<std::string> lines;
  std::istringstream script(postman_test_script());
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  const Json collection{
      {"info", {{"name", "bench"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"item", Json::array({{{"name", "items"},
                             {"request", {{"method", "GET"}, {"url", url}}},
                             {"event", Json::array({{{"listen", "test"},
                                                     {"script", {{"type", "text/javascript"}, {"exec", lines}}}}})}}})},
      {"variable", Json::array({{{"key", "token_name"}, {"value", "bench"}}})}};
  return json_text(collection);
}

void send_and_script(const bench::Target& target) {
  const std::string url = target.url("/items");
  const double ours = bench::median_seconds(kRounds, [&] {
    bench::Child driver({driver_path()}, false);
    for (long id = 1; id <= 2 * kSends; id += 2) {
      driver.write(send_line(id, url, false));
      const std::string sent = driver.answer(id);
      must_succeed(sent);
      const Json answer = parse_json(sent).value();
      const Json run{{"id", id + 1},
                     {"cmd", "vaviz_run_script"},
                     {"args", {{"phase", "test"}, {"script", bench::kTestScript}, {"context", script_context(url, answer["ok"])}}}};
      driver.write(json_text(run) + "\n");
      const std::string checked = driver.answer(id + 1);
      must_succeed(checked);
      if (checked.find("\"passed\":false") != std::string::npos) throw std::runtime_error("a check failed");
    }
    driver.close_input();
    driver.wait();
  });
  std::printf("%-48s ours %10.0f req/s\n", "1000 x (send + test script)", kSends / ours);

  const std::string newman = QM_VAVIZ_BENCH_DIR "/postman/node_modules/newman/bin/newman.js";
  if (!std::filesystem::exists(newman)) {
    std::printf("newman: not installed (./dev bench installs bench/postman)\n");
    return;
  }
  const auto collection = scratch_file("collection.json", newman_collection(url));
  const double peer = bench::median_seconds(
      kRounds, [&] { run_process({"/usr/bin/node", newman, "run", collection, "-n", std::to_string(kSends), "--silent"}); });
  std::printf("%-48s peer %10.0f req/s   ours %.2fx its throughput\n", "1000 x (send + test script), newman",
              kSends / peer, peer / ours);
  std::filesystem::remove(collection);
}

// --- sends written at once ----------------------------------------------------

struct Peak {
  long threads = 0;
  long rss_kib = 0;
};

Peak burst(const bench::Target& target, int count) {
  const std::string url = target.url("/slow?ms=5");
  std::string lines;
  for (long id = 1; id <= count; ++id) lines += send_line(id, url, false);
  bench::Child driver({driver_path()}, false);
  std::atomic<bool> running{true};
  std::atomic<long> threads{0};
  std::thread sampler([&] {
    while (running) {
      threads = std::max(threads.load(), bench::status_field(driver.pid(), "Threads:"));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  driver.write(lines);
  for (int answered = 0; answered < count;) {
    const std::string line = driver.read_line();
    if (line.rfind("{\"id\":", 0) == 0) {
      must_succeed(line);
      ++answered;
    }
  }
  Peak peak{0, bench::status_field(driver.pid(), "VmHWM:")};
  running = false;
  sampler.join();
  peak.threads = threads;
  driver.close_input();
  driver.wait();
  return peak;
}

void sends_at_once(const bench::Target& target) {
  for (const int count : {100, kSends}) {
    const Peak peak = burst(target, count);
    std::printf("%4d sends written at once                      peak threads %5ld   peak memory %7.1f MB\n", count,
                peak.threads, peak.rss_kib / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& part) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), part) != chosen.end();
  };
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("VAVIZ_VAULT_API_BASE", kBase, 1);
  const auth::Session session{SecretString(std::string("bench-token")), "bench@example.com", "bench-user", kBase};
  if (VResult<Unit> planted = auth::store_session(session); !planted) {
    std::fprintf(stderr, "qm-vaviz bench: no session: %s\n", planted.error().display().c_str());
    return 1;
  }
  bench::Target target;
  std::printf("driver: %s\n", driver_path().c_str());
  try {
    if (wanted("send")) lockstep_sends(target);
    if (wanted("stream")) {
      streamed_body(target, "application/octet-stream", "50 MiB bytes streamed to /dev/null");
      streamed_body(target, "text/plain", "50 MiB text streamed to /dev/null");
    }
    if (wanted("script")) send_and_script(target);
    if (wanted("burst")) sends_at_once(target);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qm-vaviz bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
