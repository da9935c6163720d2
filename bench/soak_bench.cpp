// A long mixed session through the headless driver qm-vaviz-call, as a page
// would hold one open for an afternoon: plain sends, sends that borrow a vault
// value from the fake Quillmarn server, streamed sends, WebSocket sessions on
// the echo peer, streamed AI answers from the fake provider and hits on the
// mock server, round after round for 10 minutes (QM_VAVIZ_SOAK_SECONDS to
// change it). It prints what was done, the failures, and the driver's
// resident memory after the first minute, at the middle and at the end:
// memory that keeps growing after the first minute is kept per call.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_driver.hpp"
#include "bench_target.hpp"
#include "fake_provider.hpp"
#include "fake_quillmarn.hpp"
#include "platform/json.hpp"
#include "ws_peers.hpp"
#include "../unit/loopback_client.hpp"

using namespace qm_vaviz;

namespace {

using Clock = std::chrono::steady_clock;

std::string driver_path() {
  const char* chosen = std::getenv("QM_VAVIZ_DRIVER");
  return chosen != nullptr ? chosen : QM_VAVIZ_DRIVER_PATH;
}

int soak_seconds() {
  const char* chosen = std::getenv("QM_VAVIZ_SOAK_SECONDS");
  return chosen != nullptr ? std::max(10, std::atoi(chosen)) : 600;
}

struct Counts {
  long sends = 0, borrowing = 0, streamed = 0, ws_sessions = 0, ai_streams = 0, mock_hits = 0, errors = 0;
};

// The driver and the lines it answers, one command at a time.
class Session {
 public:
  explicit Session(Counts& counts) : driver_({driver_path()}, false), counts_(counts) {}

  // Runs a command and answers its answer line; a failure is counted and shown once.
  std::string call(const std::string& cmd, const Json& args) {
    const long id = ++next_id_;
    driver_.write(json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    std::string answer = driver_.answer(id);
    if (answer.find(",\"ok\":") == std::string::npos) {
      if (counts_.errors++ < 5) std::fprintf(stderr, "qm-vaviz soak: %s: %s", cmd.c_str(), answer.substr(0, 300).c_str());
    }
    return answer;
  }

  // Reads lines until an event line holds every one of `parts`.
  void event_with(const std::vector<std::string>& parts) {
    for (;;) {
      const std::string line = driver_.read_line();
      if (line.rfind("{\"event\":", 0) != 0) continue;
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return;
    }
  }

  long resident_kib() const { return bench::status_field(driver_.pid(), "VmRSS:"); }
  long threads() const { return bench::status_field(driver_.pid(), "Threads:"); }
  void end() {
    driver_.close_input();
    driver_.wait();
  }

 private:
  bench::Child driver_;
  Counts& counts_;
  long next_id_ = 0;
};

Json send_request(const std::string& url) {
  return Json{{"request", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}}}};
}

std::uint16_t start_mock(Session& s) {
  const std::string answer = s.call(
      "vaviz_mock_start",
      Json{{"port", 0}, {"routes", Json::array({Json{{"method", "GET"}, {"path", "/hit"}, {"status", 200}, {"body", R"({"hit":true})"}}})}});
  const Json parsed = Json::parse(answer);
  if (!parsed.contains("ok")) throw std::runtime_error("the mock server did not start");
  return parsed["ok"]["port"].get<std::uint16_t>();
}

void configure_ai(Session& s, const std::string& base) {
  Json settings = Json::parse(s.call("settings_load", Json::object()))["ok"];
  settings["ai"]["kind"] = "ollama";
  settings["ai"]["base_url"] = base;
  settings["ai"]["model"] = "m";
  s.call("settings_save", Json{{"settings", settings}});
}

// One round of everything a page does.
void round_of(Session& s, Counts& c, const bench::Target& target, const fixtures::WsPeer& peer,
              fixtures::FakeProvider& provider, const fixtures::ProviderAnswer& chat, std::uint16_t mock, long round) {
  for (int i = 0; i < 5; ++i, ++c.sends) s.call("vaviz_send", send_request(target.url("/text?size=2048")));

  Json borrowing = send_request(target.url("/text?size=512"));
  borrowing["request"]["headers"] = Json::array({Json::array({"X-Key", "{{A}}"})});
  borrowing["request"]["secret_vars"] = Json::array({Json{{"name", "A"}, {"credential_id", "c1"}, {"field", "v"}}});
  s.call("vaviz_send", borrowing);
  ++c.borrowing;

  Json streamed = send_request(target.url("/big?kib=1024&type=text/plain"));
  streamed["request"]["stream"] = true;
  streamed["request"]["stream_id"] = "soak";
  s.call("vaviz_send", streamed);
  ++c.streamed;

  const std::string id = "soak-" + std::to_string(round);
  if (s.call("vaviz_ws_connect", Json{{"request", {{"id", id}, {"url", peer.url("/")}}}}).find(",\"ok\":") !=
      std::string::npos) {
    s.call("vaviz_ws_send", Json{{"id", id}, {"text", "hello " + id}});
    s.event_with({"\"vaviz-ws\"", "\"id\":\"" + id + "\"", "\"kind\":\"message\""});
    s.call("vaviz_ws_close", Json{{"id", id}});
    s.event_with({"\"vaviz-ws\"", "\"id\":\"" + id + "\"", "\"kind\":\"close\""});
  }
  ++c.ws_sessions;

  provider.answer("POST", "/api/chat", chat);  // each answer is taken once
  s.call("ai_chat_stream", Json{{"system", "You explain responses."}, {"user", "What is in this body?"}});
  ++c.ai_streams;

  for (int i = 0; i < 5; ++i, ++c.mock_hits) {
    const std::string answer = loopback::exchange(mock, "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 && c.errors++ < 5) std::fprintf(stderr, "qm-vaviz soak: a mock hit failed\n");
  }
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  fixtures::FakeQuillmarn vault;
  vault.start();
  vault.set_secret("c1", "v", "borrowed-value");
  ::setenv("VAVIZ_VAULT_API_BASE", vault.base().c_str(), 1);
  fixtures::FakeProvider provider;
  provider.start();
  fixtures::ProviderAnswer chat;
  for (const char* piece : {"The body ", "holds a list ", "of two items."}) {
    chat.body += json_text(Json{{"message", {{"content", piece}}}}) + "\n";
  }
  chat.pause_ms = 0;
  bench::Target target;
  const fixtures::WsPeer peer;
  if (!peer.ok()) {
    std::printf("WebSocket peer: node or tests/e2e/node_modules missing (./dev deps installs them)\n");
    return 1;
  }

  const int seconds = soak_seconds();
  Counts counts;
  try {
    Session session(counts);
    if (session.call("vaviz_login", Json{{"email", "ada@example.com"}, {"password", "correct horse battery"}})
            .find(",\"ok\":") == std::string::npos) {
      throw std::runtime_error("sign-in failed");
    }
    configure_ai(session, provider.base());
    const std::uint16_t mock = start_mock(session);
    // Memory after the first minute, at the middle and at the end (of 10 minutes: 1, 5 and 10).
    const std::vector<int> marks = {std::max(1, seconds / 10), seconds / 2, seconds};
    std::vector<long> resident;
    const auto started = Clock::now();
    for (long round = 1; resident.size() < marks.size(); ++round) {
      round_of(session, counts, target, peer, provider, chat, mock, round);
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
      while (resident.size() < marks.size() && elapsed >= marks[resident.size()]) {
        resident.push_back(session.resident_kib());
        std::printf("after %4d s: driver resident %7.1f MiB, %ld threads\n", marks[resident.size() - 1],
                    resident.back() / 1024.0, session.threads());
        std::fflush(stdout);
      }
    }
    session.call("vaviz_mock_stop", Json::object());
    session.end();
    std::printf("%ld sends, %ld borrowing sends, %ld streamed sends (1 MiB), %ld WebSocket sessions, %ld AI streams, "
                "%ld mock hits: %ld errors\n",
                counts.sends, counts.borrowing, counts.streamed, counts.ws_sessions, counts.ai_streams, counts.mock_hits,
                counts.errors);
    const double per_minute = (resident.back() - resident.front()) / 1024.0 / ((marks.back() - marks.front()) / 60.0);
    std::printf("resident growth after the first mark: %+.2f MiB a minute\n", per_minute);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qm-vaviz soak: %s\n", failure.what());
    return 1;
  }
  return 0;
}
