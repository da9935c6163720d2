// The webhook receiver: path matching, the answer bytes, the event before
// the answer, the body rules, and what a web page in a browser could send.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "local/webhook.hpp"
#include "platform/io_loop.hpp"
#include "platform/process.hpp"
#include "loopback_client.hpp"

using namespace qm_vaviz;
using webhook::WebhookTrigger;

namespace {

const std::string kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
    "{\"status\":\"accepted\"}";
const std::string kMiss =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 36\r\nConnection: close\r\n\r\n"
    "{\"error\":\"no trigger for this path\"}";
const std::string kRefused =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 48\r\nConnection: close\r\n\r\n"
    "{\"error\":\"requests from a web page are refused\"}";

// A running receiver whose events are recorded as they are emitted.
struct Receiver {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> events;
  std::uint16_t port = 0;
  // The event loop's threads serve the process from their first use on: they are counted here.
  std::size_t threads_before = (io_loop::context(), loopback::thread_count());

  // `slow_emit`: every emit takes a while before it is recorded.
  explicit Receiver(const std::vector<WebhookTrigger>& triggers, bool slow_emit = false) {
    AppHandle app{[this, slow_emit](std::string name, std::string payload) {
      if (slow_emit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard guard(lock);
      events.emplace_back(std::move(name), std::move(payload));
    }};
    VResult<webhook::WebhookStatus> started = webhook::start(app, 0, triggers);
    EXPECT_TRUE(started) << started.error().display();
    if (started) port = started->port;
  }
  // Stopping ends the listener and every connection with it; none of them
  // emits after that, so a later test's receiver (often at this very
  // address) never hears this one's triggers.
  ~Receiver() {
    webhook::stop();
    EXPECT_TRUE(loopback::eventually([&] { return loopback::thread_count() <= threads_before; }))
        << loopback::thread_count() << " threads, " << threads_before << " before the receiver";
  }

  std::string send(const std::string& request) { return loopback::exchange(port, request); }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard guard(lock);
    return std::exchange(events, {});
  }
};

std::pair<std::string, std::string> trigger_event(const std::string& id, const std::string& body) {
  return {"webhook-trigger", codec::write(webhook::TriggerEvent{id, body})};
}

const std::vector<WebhookTrigger> kTriggers = {{"/deploy?a=b", "t-deploy"}, {"/", "t-root"}};

}  // namespace

TEST(WebhookNormPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/deploy?x=1", "/deploy"}, {"/deploy", "/deploy"},   {"/Deploy/", "/Deploy/"},
      {"/a#b?c", "/a#b"},         {" /a ?b", " /a "},      {"?", ""},
      {"/%41", "/%41"},
  };
  for (const auto& [path, normalised] : cases) EXPECT_EQ(webhook::norm_path(path), normalised) << path;
}

TEST(WebhookReceiver, PostWithABodyFiresBeforeTheAnswer) {
  Receiver receiver(kTriggers, true);
  const int fd = loopback::connect_to(receiver.port);
  loopback::send_text(fd, "POST /deploy?x=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"ref\":\"v1\"}");
  std::string answer(kAccepted.size(), '\0');
  ASSERT_EQ(::recv(fd, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
  // However slow the emit, it came before the answer: the event is here already.
  EXPECT_EQ(receiver.taken(), (std::vector{trigger_event("t-deploy", "{\"ref\":\"v1\"}")}));
  EXPECT_EQ(answer, kAccepted);
  ::close(fd);
}

TEST(WebhookReceiver, MatchesPathsExactlyWithAnyMethod) {
  Receiver receiver(kTriggers);
  struct Case {
    std::string request;
    bool fires;
  };
  const Case cases[] = {
      {"GET /deploy HTTP/1.1\r\n\r\n", true},
      {"DELETE /deploy?a=b HTTP/1.1\r\n\r\n", true},
      {"OPTIONS /deploy HTTP/1.1\r\n\r\n", true},
      {"POST /deploy/ HTTP/1.1\r\n\r\n", false},
      {"POST /Deploy HTTP/1.1\r\n\r\n", false},
      {"POST http://127.0.0.1/deploy HTTP/1.1\r\n\r\n", false},
      {"POST\r\n\r\n", true},  // a method only: the target is "/"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receiver.send(c.request), c.fires ? kAccepted : kMiss) << c.request;
    EXPECT_EQ(receiver.taken().size(), c.fires ? 1u : 0u) << c.request;
  }
}

TEST(WebhookReceiver, BodyRules) {
  Receiver receiver(kTriggers);
  struct Case {
    std::string request;
    std::string body;
  };
  const std::string big(100000, 'b');
  const Case cases[] = {
      {"POST /deploy HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + big, std::string(65536, 'b')},
      {"POST /deploy HTTP/1.1\r\ncontent-length: 6\r\n\r\na\xff\xc3z\xe2\x82", "a\uFFFD\uFFFDz\uFFFD"},
      {"POST /deploy HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", ""},
      {"POST /deploy HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", ""},  // the peer ends before 10 bytes
      {"POST /deploy HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receiver.send(c.request), kAccepted) << c.request.substr(0, 60);
    EXPECT_EQ(receiver.taken(), (std::vector{trigger_event("t-deploy", c.body)})) << c.request.substr(0, 60);
  }
}

TEST(WebhookReceiver, RefusesWhatAWebPageCouldSend) {
  Receiver receiver(kTriggers);
  const std::string heads[] = {
      "Origin: https://evil.example\r\n",
      "origin: null\r\n",
      "ORIGIN:http://127.0.0.1\r\n",
      "Sec-Fetch-Site: cross-site\r\n",
      "sec-fetch-mode: no-cors\r\n",
      "Sec-Fetch-Dest: empty\r\n",
      // A line that cannot be read could hide one that follows it.
      "Content-Type: text/plain;x=\xff\r\nOrigin: https://evil.example\r\n",
      "X-Long: " + std::string(local::kMaxLine, 'a') + "\r\nOrigin: https://evil.example\r\n",
  };
  for (const std::string& head : heads) {
    const std::string request = "POST /deploy HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head + "Content-Length: 2\r\n\r\n{}";
    EXPECT_EQ(receiver.send(request), kRefused) << head.substr(0, 40);
    EXPECT_TRUE(receiver.taken().empty()) << head.substr(0, 40);
  }
  // A header that merely mentions them is no browser header.
  EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nX-Origin: a\r\nReferer: https://a/Origin:\r\nX-Host: evil\r\n\r\n"),
            kAccepted);
  EXPECT_EQ(receiver.taken().size(), 1u);
}

// A page on a name made to resolve to 127.0.0.1 sends its own name as the Host.
TEST(WebhookReceiver, AnswersOnlyRequestsAddressedToThisMachineAndPort) {
  Receiver receiver(kTriggers);
  const std::string port = std::to_string(receiver.port);
  const std::string other = std::to_string(receiver.port == 65535 ? 1 : receiver.port + 1);
  const std::string refused[] = {
      "evil.example:" + port, "127.0.0.1.evil.example:" + port, "127.attacker.example:" + port,
      "localhost.evil.example:" + port, "127.0.0.1:" + other, "127.0.0.1", "localhost", "::1:" + port,
      "[::2]:" + port, "10.0.0.1:" + port, "",
  };
  for (const std::string& host : refused) {
    EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 2\r\n\r\n{}"), kRefused)
        << host;
    EXPECT_TRUE(receiver.taken().empty()) << host;
  }
  // A second Host line cannot undo a refused first one.
  EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port +
                          "\r\n\r\n"),
            kRefused);
  EXPECT_TRUE(receiver.taken().empty());
  for (const std::string& host : {"127.0.0.1:" + port, "LOCALHOST:" + port, "[::1]:" + port, "127.1.2.3:" + port}) {
    EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nhost:  " + host + " \r\n\r\n"), kAccepted) << host;
    EXPECT_EQ(receiver.taken().size(), 1u) << host;
  }
}

TEST(WebhookReceiver, ARequestLineWithANulIsABadRequestAndFiresNothing) {
  Receiver receiver(kTriggers);
  const std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 34\r\nConnection: close\r\n\r\n"
      "{\"error\":\"malformed request line\"}";
  EXPECT_EQ(receiver.send(std::string("POST /deploy\0 HTTP/1.1\r\n\r\n", 26)), bad);
  EXPECT_TRUE(receiver.taken().empty());
}

TEST(WebhookReceiver, AConnectionThatAsksNothingFiresNothing) {
  Receiver receiver(kTriggers);  // with a trigger on "/"
  EXPECT_EQ(receiver.send(""), "");
  EXPECT_EQ(receiver.send("\r\n"), "");
  EXPECT_TRUE(receiver.taken().empty());
}

TEST(WebhookReceiver, StatusAndTriggers) {
  {
    Receiver receiver({{"/a", "first"}, {"/a?x", "second"}, {"/b", "b"}});
    EXPECT_EQ(codec::write(webhook::status()),
              "{\"running\":true,\"port\":" + std::to_string(receiver.port) + ",\"triggers\":2}");
    EXPECT_EQ(receiver.send("PUT /a HTTP/1.1\r\n\r\n"), kAccepted);
    EXPECT_EQ(receiver.taken(), (std::vector{trigger_event("second", "")}));
  }
  EXPECT_EQ(codec::write(webhook::status()), R"({"running":false,"port":0,"triggers":0})");
  Receiver empty({});
  EXPECT_EQ(webhook::status().triggers, 0u);
  EXPECT_EQ(empty.send("GET / HTTP/1.1\r\n\r\n"), kMiss);
}

TEST(WebhookReceiver, SlowBodiesDoNotKeepARequestFromItsAnswer) {
  Receiver receiver(kTriggers);
  // Hundreds of connections, each a whole head and then a body that never ends.
  loopback::HeldOpen slow(
      receiver.port, 300,
      [](int i) {
        const char* heads[] = {"POST /deploy HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx",
                               "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 65536\r\n\r\n",
                               "PUT /nowhere HTTP/1.1\r\nCONTENT-LENGTH: +70000\r\n\r\n{\"a\":"};
        return std::string(heads[i % 3]);
      },
      true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"), kAccepted);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // The slow ones, still waiting for their bodies, fired nothing.
  EXPECT_EQ(receiver.taken(), (std::vector{trigger_event("t-deploy", "ok")}));
}

// Idle connections and heads that never end, in their thousands, hold no
// thread, and a trigger beside them fires and is answered.
TEST(WebhookReceiver, ACrowdOfIdlePeersHoldsNoThread) {
  process::raise_descriptor_limit();
  for (const auto& [count, opening] : std::vector<std::pair<int, std::string>>{
           {500, ""}, {6000, ""}, {3000, "POST /deploy HTTP/1.1\r\nContent-Length: 2\r\nX-Slow: "}}) {
    Receiver receiver(kTriggers);
    const std::size_t threads = loopback::settled_thread_count();
    loopback::HeldOpen idle(receiver.port, count, [&opening](int) { return opening; });
    ASSERT_EQ(idle.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(loopback::eventually([&] { return loopback::thread_count() <= threads + 8; }))
        << count << " idle: " << loopback::thread_count() << " threads, " << threads << " before";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.send("POST /deploy HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"), kAccepted) << count;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << count;
    EXPECT_EQ(receiver.taken(), (std::vector{trigger_event("t-deploy", "ok")})) << count;
  }
}

TEST(WebhookReceiver, ARequestLineTooLongIsAnswered414AndFiresNothing) {
  Receiver receiver(kTriggers);
  for (const std::size_t length : {std::size_t{16 * 1024 + 1}, std::size_t{64 * 1024 + 1}, std::size_t{1 << 20}}) {
    const std::string answer = receiver.send("POST /deploy?" + std::string(length, 'q') + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 27), "HTTP/1.1 414 URI Too Long\r\n") << length;
  }
  EXPECT_TRUE(receiver.taken().empty());
}
