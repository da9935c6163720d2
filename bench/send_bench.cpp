// The command path as the page uses it, through the headless driver
// qm-vaviz-call, against the peers on the same loopback target in the same run:
//   - a GET of 512 bytes, one send at a time, against `curl -K` fetching 1000 URLs
//     plus one session read (libsecret's own lookup of the planted entry);
//   - a 50 MiB streamed body (bytes and text) to /dev/null, against one curl process;
//   - 1000 x (send + test script through vaviz_run_script), against newman
//     (bench/postman) running the same request and test 1000 times;
//   - 1000 sends written at once: the driver's peak thread count and memory,
//     beside 100 at once;
//   - a plain send 3 s after 0, 400, 2500 and 10000 sends (plain, then streamed)
//     to a peer that never answers: its time against the same driver's send alone,
//     and the driver's threads;
//   - a 20 MB JSON body served at full loopback speed, answered whole, against
//     one curl process fetching the same body, with the driver's peak memory
//     against the body's size. Ours is timed from the send's line written to
//     its whole answer line read back (the body escaped inside it); curl's is
//     the transfer time it reports, its body written to /dev/null.
// Each figure is the median of five rounds. The driver signs in through a
// session planted in the keyring of the private session ./dev bench opens.
//   - a binary body, an event stream that begins with 0xff and a model's answer in
//     tokens of 3 bytes, each offered at full speed while the driver's output is
//     read at 2 MB/s: the driver's peak memory against what its reader was told of.
//   - one command line of 12, 50, 100 and 200 MB: the time to its answer, per MB.
//   - with the Secret Service stopped behind 1,000 waiting ai_chat calls: the
//     status's answer time, and sends and connects with 2 s limits.
// Arguments name the parts to run (send, stream, script, burst, json, slow, line, hung, stopped); none runs all.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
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
#include "core/app_info.hpp"
#include "bench_target.hpp"
#include "bench_script.hpp"
#include "bench_driver.hpp"
#include "bench_util.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "silent_peers.hpp"

using namespace qm_vaviz;
using bench::Child;
using bench::status_field;

namespace {

constexpr const char* kBase = "http://127.0.0.1:9";  // never contacted: no send here borrows from a vault
constexpr int kRounds = 5;
constexpr int kSends = 1000;

std::string driver_path() {
  const char* chosen = std::getenv("QM_VAVIZ_DRIVER");
  return chosen != nullptr ? chosen : QM_VAVIZ_DRIVER_PATH;
}

// The processor time a running process has used so far, user and system.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// --- a GET of 512 bytes, one at a time ---------------------------------------

// One read of the planted session as any client of the Secret Service makes
// it: libsecret's own lookup by the entry's attributes (its search, then the
// secret of the item found) on the bench's own thread, which waits for it.
// Median per read.
double session_read_seconds() {
  static const SecretSchema* schema =
      secret_schema_new("com.quillmarn.PlorvexApi.Secret", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, "target",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  constexpr int kReads = 200;
  return bench::median_seconds(kRounds, [] {
    for (int i = 0; i < kReads; ++i) {
      GError* error = nullptr;
      gchar* found = secret_password_lookup_sync(schema, nullptr, &error, "service", app_info::kAppId, "username", kBase,
                                                 "target", "default", nullptr);
      if (error != nullptr) g_error_free(error);
      if (found == nullptr) throw std::runtime_error("the planted session cannot be read");
      secret_password_free(found);
    }
  }) / kReads;
}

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
  const double read = session_read_seconds();
  print_ratio("GET 512 B, lockstep, per send (goal <= x1.3)", ours, curl + read, "ms", 1e3);
  std::printf("%-48s peer: curl -K %.3f ms per URL + one session read %.3f ms   load %.2f\n", "", curl * 1e3, read * 1e3,
              bench::machine_load());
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

// --- streamed kinds read slowly ----------------------------------------------

// The driver's output read at `kSlowPace` bytes a second for kSlowSeconds
// while a peer offers far more at full loopback speed: the driver's peak
// memory above its idle size, against the body bytes its reader was told of
// (the last event's `received`; the AI stream holds no body).
constexpr std::size_t kSlowPace = 2'000'000;
constexpr int kSlowSeconds = 10;

void read_slowly(const std::string& name, const std::string& line, const std::vector<std::string>& argv) {
  bench::Child driver(argv, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle_kib = status_field(driver.pid(), "VmRSS:");
  driver.write(line);
  constexpr auto kTick = std::chrono::milliseconds(32);
  const std::size_t per_tick = kSlowPace * 32 / 1000;
  std::vector<char> buffer(per_tick);
  std::string tail;  // the last bytes read, where the last `received` is looked for
  std::uint64_t told = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kSlowSeconds);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kTick);
    const ssize_t got = driver.read_some(buffer.data(), buffer.size());
    if (got <= 0) break;
    tail.append(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t at = tail.rfind("\"received\":");
    if (at != std::string::npos && tail.find_first_of(",}", at + 11) != std::string::npos) {
      told = std::strtoull(tail.c_str() + at + 11, nullptr, 10);
    }
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
  }
  const long peak_kib = status_field(driver.pid(), "VmHWM:");
  ::kill(driver.pid(), SIGKILL);
  std::printf("%-48s peak %7.1f MiB above idle   told of %7.1f MiB of body   (%d s at %.0f MB/s)\n", name.c_str(),
              static_cast<double>(peak_kib - idle_kib) / 1024, static_cast<double>(told) / (1 << 20), kSlowSeconds,
              kSlowPace / 1e6);
}

void slow_readers(const bench::Target& target) {
  const std::vector<std::string> plain{driver_path()};
  read_slowly("binary 600 MiB read slowly", send_line(1, target.url("/big?kib=614400"), true), plain);
  read_slowly("event stream of 400 MiB from 0xff read slowly", send_line(1, target.url("/sse-odd?mib=400"), true), plain);
  // The AI chat reads its provider from the settings file of a data home of its own.
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "qm-vaviz-bench-ai";
  std::filesystem::create_directories(home / "com.quillmarn.PlorvexApi");
  const Json ai{{"kind", "ollama"}, {"base_url", target.url("/tiny")}, {"auth_kind", "none"}, {"model", "tiny"}};
  std::ofstream(home / "com.quillmarn.PlorvexApi" / "vaviz-settings.json") << json_text(Json{{"ai", ai}});
  const std::string chat = json_text(Json{{"id", 1}, {"cmd", "ai_chat_stream"}, {"args", {{"system", "s"}, {"user", "u"}}}}) + "\n";
  read_slowly("AI tokens of 3 bytes read slowly", chat, {"/usr/bin/env", "XDG_DATA_HOME=" + home.string(), driver_path()});
  std::filesystem::remove_all(home);
}

// --- long input lines ---------------------------------------------------------

// One command line of N MB written to the driver at once, until its answer:
// linear input costs the same per MB at every size.
void long_lines() {
  for (const std::size_t mb : {12, 50, 100, 200}) {
    const std::string line = json_text(Json{{"id", 1}, {"cmd", "parse_vault_ref"},
                                             {"args", {{"input", std::string(mb * 1'000'000, 'v')}}}}) + "\n";
    bench::Child driver({driver_path()}, false);
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { driver.write(line); });
    driver.answer(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    std::printf("%-48s ours %10.3f s   %8.1f ms per MB\n", ("a line of " + std::to_string(mb) + " MB").c_str(), seconds,
                seconds * 1e3 / static_cast<double>(mb));
  }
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

// --- a plain send beside sends hung on a silent peer --------------------------

// The time of one plain send to the live target, from its line written to its answer read.
double timed_send(Child& driver, long id, const std::string& url) {
  const auto start = std::chrono::steady_clock::now();
  driver.write(send_line(id, url, false));
  const std::string answer = driver.answer(id);
  must_succeed(answer);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// N sends (plain or streamed) to a peer that accepts and never answers, then,
// 3 s later, a plain send to the live target: its time from the line written
// to its answer against the same driver's plain send alone (warm, before the
// crowd; median of five), and the driver's threads while the N still hang.
void beside_hung_sends(const bench::Target& target, bool streamed) {
  const long thread_goal = 2 * static_cast<long>(std::thread::hardware_concurrency()) + 8;
  const std::string live = target.url("/text?size=512");
  for (const int count : {0, 400, 2500, 10000}) {
    fixtures::SilentPeer silent(fixtures::SilentPeer::Kind::Mute);
    bench::Child driver({driver_path()}, false);
    long id = 0;
    timed_send(driver, ++id, live);  // the client made and a connection open
    std::vector<double> alone_times;
    for (int i = 0; i < 5; ++i) alone_times.push_back(timed_send(driver, ++id, live));
    const double alone = median_of(alone_times);
    std::string lines;
    for (int i = 0; i < count; ++i) lines += send_line(++id, silent.url("/hang"), streamed);
    driver.write(lines);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double beside = timed_send(driver, ++id, live);
    const long threads = status_field(driver.pid(), "Threads:");
    std::printf("plain send beside %5d hung %s %8.1f ms   alone %6.1f ms   +%7.1f ms (goal within 50 ms)   "
                "driver threads %4ld (goal <= %ld)   memory %7.1f MB   load %.2f\n",
                count, streamed ? "streamed sends" : "sends         ", beside * 1e3, alone * 1e3, (beside - alone) * 1e3,
                threads, thread_goal, status_field(driver.pid(), "VmRSS:") / 1024.0, bench::machine_load());
    std::fflush(stdout);
    silent.stop();  // the hung sends end with the peer
    for (int answered = 0; answered < count;) answered += driver.read_line().rfind("{\"id\":", 0) == 0;
    driver.close_input();
    driver.wait();
  }
}

// --- a stopped Secret Service -------------------------------------------------

// The process that owns the Secret Service's name on the bench's session bus
// (the keyring ./dev bench started); 0 when none answers.
pid_t secret_service_pid() {
  std::FILE* asked = ::popen("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                             "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null",
                             "r");
  if (asked == nullptr) return 0;
  char text[128] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, asked);
  ::pclose(asked);
  const std::string answer(text, got);  // "(uint32 1234,)"
  const std::size_t number = answer.find("uint32 ");
  return number == std::string::npos ? 0 : static_cast<pid_t>(std::strtol(answer.c_str() + number + 7, nullptr, 10));
}

// The keyring stopped for as long as it lives, and going on again however the row ends.
class StoppedKeyring {
 public:
  explicit StoppedKeyring(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~StoppedKeyring() { ::kill(pid_, SIGCONT); }
  StoppedKeyring(const StoppedKeyring&) = delete;
  StoppedKeyring& operator=(const StoppedKeyring&) = delete;

 private:
  pid_t pid_;
};

// With the Secret Service stopped (SIGSTOP) behind 1,000 ai_chat calls that
// wait for the provider's secret: vaviz_status's answer time (the driver has
// read the session once before), and 20 sends and 20 connects with limits of
// 2 s: the moments their answers come, from when each was written.
void stopped_secret_service(const bench::Target& target) {
  const pid_t keyring = secret_service_pid();
  if (keyring <= 0) {
    std::printf("stopped Secret Service: no keyring owns org.freedesktop.secrets on this bus\n");
    return;
  }
  constexpr int kChats = 1000;
  constexpr int kEach = 20;
  fixtures::SilentPeer silent(fixtures::SilentPeer::Kind::Mute);
  bench::Child driver({driver_path()}, false);
  long id = 0;
  timed_send(driver, ++id, target.url("/text?size=512"));  // the session seen once, the client made
  const auto timed_status = [&](long status_id) {
    const std::string line = json_text(Json{{"id", status_id}, {"cmd", "vaviz_status"}, {"args", Json::object()}}) + "\n";
    const auto start = std::chrono::steady_clock::now();
    driver.write(line);
    must_succeed(driver.answer(status_id));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double status_alone = timed_status(++id);
  double status_stopped = 0;
  double status_stopped_alone = 0;  // with nothing else waiting
  std::vector<double> sends;
  std::vector<double> connects;
  {
    const StoppedKeyring stopped(keyring);
    status_stopped_alone = timed_status(++id);
    std::string chats;
    for (int i = 0; i < kChats; ++i) {
      chats += json_text(Json{{"id", ++id}, {"cmd", "ai_chat"}, {"args", {{"system", "s"}, {"user", "u"}}}}) + "\n";
    }
    driver.write(chats);
    status_stopped = timed_status(++id);
    const long first = id + 1;
    std::string limited;
    for (int i = 0; i < 2 * kEach; ++i) {
      const bool connect = i % 2 == 1;
      const Json request = connect ? Json{{"id", "stalled-" + std::to_string(i)},
                                          {"url", "ws://127.0.0.1:" + std::to_string(silent.port()) + "/"},
                                          {"connect_timeout_ms", 2000}}
                                   : Json{{"method", "GET"}, {"url", target.url("/text?size=512")},
                                          {"headers", Json::array()}, {"timeout_ms", 2000}};
      limited += json_text(Json{{"id", ++id}, {"cmd", connect ? "vaviz_ws_connect" : "vaviz_send"},
                                {"args", {{"request", request}}}}) + "\n";
    }
    const auto written = std::chrono::steady_clock::now();
    driver.write(limited);
    for (int answered = 0; answered < 2 * kEach;) {
      const std::string line = driver.read_line();
      if (line.rfind("{\"id\":", 0) != 0) continue;
      const long which = std::strtol(line.c_str() + 6, nullptr, 10);
      if (which < first) continue;
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
      if (std::getenv("BENCH_TRACE") != nullptr) std::fprintf(stderr, "%.3f %s", at, line.substr(0, 160).c_str());
      ((which - first) % 2 == 1 ? connects : sends).push_back(at);
      ++answered;
    }
  }
  const auto span = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f-%.2f s", times.front(), times.back());
    return std::string(text);
  };
  std::printf("vaviz_status, Secret Service stopped, %d chats waiting   %8.1f ms   stopped alone %6.1f ms   "
              "running %6.1f ms (goal within 100 ms)   load %.2f\n",
              kChats, status_stopped * 1e3, status_stopped_alone * 1e3, status_alone * 1e3, bench::machine_load());
  std::printf("  ... %d sends with 2 s limits answered at %s, %d connects at %s (goal: at their limits)   load %.2f\n",
              kEach, span(sends).c_str(), kEach, span(connects).c_str(), bench::machine_load());
  ::kill(driver.pid(), SIGKILL);  // the chats end with it
}

// --- a 20 MB JSON body at full loopback speed --------------------------------

struct WholeSend {
  double seconds = 0;
  double cpu_seconds = 0;  // the driver's processor time for the send
  long growth_kib = 0;  // the driver's peak memory during the send, above what it held before
  std::size_t answer_bytes = 0;
};

// The transfer time curl reports for one fetch of `url` to /dev/null (from
// its start of the request to the last byte): a process start on a busy
// machine costs more than the transfer, and the driver's start is not timed either.
struct CurlFetch {
  double transfer_seconds = 0;
  double cpu_seconds = 0;  // its whole process's
};

CurlFetch curl_transfer(const std::string& url) {
  Child curl({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{time_total}\n", url}, false);
  const std::string line = curl.read_line();
  if (curl.wait() != 0) throw std::runtime_error("curl failed");
  return {std::stod(line), curl.cpu_seconds()};
}

// One send of `url` by a driver that has sent once before (its client and
// connection made), timed from the line written to its answer read.
WholeSend whole_send(const std::string& url, const std::string& warm_url) {
  Child driver({driver_path()}, false);
  must_succeed((driver.write(send_line(1, warm_url, false)), driver.answer(1)));
  const long before = status_field(driver.pid(), "VmRSS:");
  const double cpu_before = cpu_seconds_of(driver.pid());
  const auto start = std::chrono::steady_clock::now();
  driver.write(send_line(2, url, false));
  static bench::Room room(std::size_t{128} << 20);
  const std::string_view answer = driver.read_line_into(room);
  WholeSend sent;
  sent.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sent.cpu_seconds = cpu_seconds_of(driver.pid()) - cpu_before;
  if (!answer.starts_with("{\"id\":2,\"ok\":")) throw std::runtime_error("the send did not succeed");
  sent.growth_kib = status_field(driver.pid(), "VmHWM:") - before;
  sent.answer_bytes = answer.size();
  driver.close_input();
  driver.wait();
  return sent;
}

// Ours and curl take turns within each round, so a busy spell of the machine
// weighs on both; each figure is the median of its rounds.
void big_json(const bench::Target& target) {
  constexpr std::size_t kMb = 20;
  const std::string url = target.url("/json?mb=" + std::to_string(kMb));
  const std::string warm = target.url("/items");
  const double body_mb = static_cast<double>(bench::Target::json_document(kMb).size()) / (1024.0 * 1024.0);
  curl_transfer(url);  // the server's first answer, untimed
  whole_send(url, warm);
  std::vector<double> ours;
  std::vector<double> ours_cpu;
  std::vector<double> curl;
  std::vector<double> curl_cpu;
  std::vector<double> curl_process;
  std::vector<double> growth;
  std::size_t answer_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const WholeSend sent = whole_send(url, warm);
    ours.push_back(sent.seconds);
    ours_cpu.push_back(sent.cpu_seconds);
    growth.push_back(static_cast<double>(sent.growth_kib) / 1024.0);
    answer_bytes = sent.answer_bytes;
    const auto start = std::chrono::steady_clock::now();
    const CurlFetch fetched = curl_transfer(url);
    curl.push_back(fetched.transfer_seconds);
    curl_cpu.push_back(fetched.cpu_seconds);
    curl_process.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  char name[96];
  std::snprintf(name, sizeof name, "%.1f MB JSON at full speed, whole (goal <= x3)", body_mb);
  print_ratio(name, median_of(ours), median_of(curl), "ms", 1e3);
  std::printf("%-48s ours: the send's line written to its whole answer line read back through the pipe (%.1f MB);\n", "",
              static_cast<double>(answer_bytes) / (1024.0 * 1024.0));
  std::printf("%-48s peer: curl's own transfer time, request to last byte, body to /dev/null "
              "(its whole process took %.3f ms)\n", "", median_of(curl_process) * 1e3);
  print_ratio("  ... processor time (the peer's whole process)", median_of(ours_cpu), median_of(curl_cpu), "ms", 1e3);
  std::printf("%-48s ours %10.1f MB   body %7.1f MB   x%.2f of the body (goal <= x3); answer %.1f MB\n",
              "  ... its peak memory above the driver's own", median_of(growth), body_mb, median_of(growth) / body_mb,
              static_cast<double>(answer_bytes) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& part) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), part) != chosen.end();
  };
  ::signal(SIGPIPE, SIG_IGN);
  process::raise_descriptor_limit();  // the silent peer holds ten thousand connections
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
    if (wanted("json")) big_json(target);
    if (wanted("slow")) slow_readers(target);
    if (wanted("line")) long_lines();
    if (wanted("stopped")) stopped_secret_service(target);
    if (wanted("hung")) {
      beside_hung_sends(target, false);
      beside_hung_sends(target, true);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qm-vaviz bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
