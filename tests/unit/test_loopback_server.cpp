// The loopback server frame: its reading rules, its slot, its threads and
// descriptors, and the bounds it keeps under load and exhaustion.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../fixtures/silent_peers.hpp"
#include "local/loopback_server.hpp"
#include "loopback_client.hpp"

using namespace qm_vaviz;
using local::Request;

namespace {

// Reads `bytes` as a head the stream ended after (`ended`), or that the
// stream cut there (a failure, the head's time running out).
std::optional<Request> request_of(const std::string& bytes, std::vector<std::string>* headers = nullptr,
                                  bool ended = true) {
  std::optional<local::Head> head = local::read_head(bytes, ended, [headers](std::string_view line) {
    if (headers != nullptr) headers->emplace_back(line);
  });
  if (!head) return std::nullopt;
  return head->request;
}

// Answers "<method> <target> <declared length>"; `read_body`: once the declared body is read.
class Echo : public local::Exchange {
 public:
  explicit Echo(bool read_body) : read_body_(read_body) {}
  local::Plan plan(const Request& request) override {
    return local::Plan::body(read_body_ ? request.declared_length : 0, 0);
  }
  std::string_view answer(const Request& request, std::string) override {
    const std::string body = request.method + " " + request.target + " " + std::to_string(request.declared_length);
    answer_ = local::answer_head(200, "OK", "", body.size()) + body;
    return answer_;
  }

 private:
  bool read_body_;
  std::string answer_;
};

// A frame whose exchange answers as Echo does, before its body.
local::Built echo_server() {
  return {7, [](std::uint16_t) { return std::make_unique<Echo>(false); }};
}

// A frame whose exchange reads the declared body before it answers as Echo does.
local::Built body_echo_server() {
  return {1, [](std::uint16_t) { return std::make_unique<Echo>(true); }};
}

std::string echo_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The event loop's threads and its poller's descriptors serve the process
// from their first use on: a server started and stopped once brings them, so
// that what is counted afterwards is what a server leaves behind.
void start_the_loop() {
  local::ServerSlot once;
  ASSERT_TRUE(once.start(0, echo_server));
  once.stop();
}

}  // namespace

TEST(ContentLength, Table) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> declared;
  };
  const Case cases[] = {
      {"content-length: 12\r\n", 12},
      {"content-length:12\r\n", 12},
      {"content-length:   +12  \r\n", 12},
      {"content-length: 18446744073709551615\r\n", UINT64_MAX},
      {"content-length: 18446744073709551616\r\n", 0},
      {"content-length: -12\r\n", 0},
      {"content-length: +\r\n", 0},
      {"content-length: \r\n", 0},
      {"content-length: 1 2\r\n", 0},
      {"content-length: 0x10\r\n", 0},
      {"content-length:\u00a012\u3000\r\n", 12},  // Unicode white space is trimmed
      {"content-length : 12\r\n", std::nullopt},  // a blank before the colon: another header
      {"x-content-length: 12\r\n", std::nullopt},
      {"content-lengt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local::content_length_of(c.line), c.declared) << c.line;
}

TEST(RequestLine, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    const char* line;
    const char* method;
    const char* target;
  };
  const Case cases[] = {
      {"GET /users?page=2 HTTP/1.1\r\n", "GET", "/users?page=2"},
      {"GET\r\n", "GET", "/"},
      {"", "", "/"},
      {"\r\n", "", "/"},
      {"  POST\t\t/a\u2003extra words\n", "POST", "/a"},
      {"GET http://host/deploy HTTP/1.1\r\n", "GET", "http://host/deploy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local::split_request_line(c.line), std::make_pair(std::string(c.method), std::string(c.target)))
        << c.line;
  }
}

TEST(ReadRequest, HeadRules) {
  std::vector<std::string> headers;
  std::optional<Request> two = request_of(
      "PUT /x HTTP/1.1\r\nContent-Length: 5\r\nX-Other: A\r\nCONTENT-LENGTH: +9\r\n\r\nbody", &headers);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->method, "PUT");
  EXPECT_EQ(two->declared_length, 9u);  // the last content-length line counts
  EXPECT_TRUE(two->head_complete);
  EXPECT_EQ(headers, (std::vector<std::string>{"content-length: 5\r\n", "x-other: a\r\n", "content-length: +9\r\n"}));

  // Header lines ended by the end of the stream count as a whole head.
  std::optional<Request> cut = request_of("POST /y\r\nContent-Length: 3");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->declared_length, 3u);
  EXPECT_TRUE(cut->head_complete);

  // Nothing sent: the empty method and "/".
  std::optional<Request> nothing = request_of("");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->method, "");
  EXPECT_EQ(nothing->target, "/");

  // A header line that is not UTF-8 ends the head early, and says so.
  std::optional<Request> broken = request_of("GET / HTTP/1.1\r\nX-A: \xff\r\nContent-Length: 4\r\n\r\n");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->head_complete);
  EXPECT_EQ(broken->declared_length, 0u);

  std::optional<Request> long_header = request_of("GET / HTTP/1.1\r\nX-A: " + std::string(local::kMaxLine, 'a') + "\r\n\r\n");
  ASSERT_TRUE(long_header);
  EXPECT_FALSE(long_header->head_complete);
  EXPECT_TRUE(long_header->head_too_large);
  EXPECT_FALSE(broken->head_too_large);
}

TEST(ReadRequest, RequestLinesThatAreNotRead) {
  EXPECT_FALSE(request_of("GET /\xc3\x28 HTTP/1.1\r\n\r\n"));
  // A line beyond the bound is not read, only marked, so that it can be answered 414.
  const std::optional<Request> too_long = request_of("GET /" + std::string(local::kMaxLine, 'a') + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(too_long);
  EXPECT_TRUE(too_long->line_too_long);
  EXPECT_EQ(too_long->method, "");
  // Just under the bound is read.
  const std::optional<Request> under = request_of("GET /" + std::string(local::kMaxLine - 20, 'a') + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(under);
  EXPECT_FALSE(under->line_too_long);
}

// The stream failed, or the head's time ran out, after these bytes.
TEST(ReadRequest, AHeadTheStreamCut) {
  EXPECT_FALSE(request_of("", nullptr, false));
  EXPECT_FALSE(request_of("GET /users HTTP/1.1", nullptr, false));  // a request line not ended is not read
  // A header line not ended cuts the head short; what came before it counts.
  const std::optional<Request> cut =
      request_of("GET /users HTTP/1.1\r\nContent-Length: 3\r\nX-Slow: aa", nullptr, false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->target, "/users");
  EXPECT_EQ(cut->declared_length, 3u);
  EXPECT_FALSE(cut->head_complete);
  EXPECT_FALSE(cut->head_too_large);
  // What follows the head is the body's.
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  const std::optional<local::Head> read = local::read_head(head + "body", false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size, head.size());
}

TEST(ReadRequest, WhenAHeadIsJudged) {
  struct Case {
    std::string bytes;
    bool judged;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\n\n", true},
      {"GET / HTTP/1.1\r\nX: 1\n\r\nbody", true},
      {"GET / HTTP/1.1\r\nX: 1\r\n", false},
      {"GET / HTTP/1.1\r\nX: 1\r\n\r", false},
      {"GET /" + std::string(local::kMaxLine, 'a'), true},  // a request line too long however it goes on
      {"GET /" + std::string(local::kMaxLine - 10, 'a'), false},
      {"GET /\r\nX: " + std::string(70 * 1024, 'b'), false},
      {"GET /\r\nX: " + std::string(80 * 1024, 'b'), true},  // a head too long however it goes on
  };
  for (const Case& c : cases) EXPECT_EQ(local::head_is_judged(c.bytes, 0), c.judged) << c.bytes.substr(0, 30);
  // Looked at as the bytes come: the end is found across the reads that bring it.
  const std::string whole = "GET / HTTP/1.1\r\nX: 1\r\n\r\n";
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    EXPECT_FALSE(local::head_is_judged(whole.substr(0, cut), 0)) << cut;
    EXPECT_TRUE(local::head_is_judged(whole, cut)) << cut;
  }
}

TEST(ServerSlot, StartStopStatus) {
  local::ServerSlot slot;
  EXPECT_FALSE(slot.status().running);
  slot.stop();  // nothing runs: nothing happens
  EXPECT_EQ(slot.status().port, 0);

  VResult<local::Status> started = slot.start(0, echo_server);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_TRUE(started->running);
  EXPECT_NE(started->port, 0);
  EXPECT_EQ(started->entries, 7u);
  EXPECT_EQ(slot.status().port, started->port);
  EXPECT_EQ(loopback::exchange(started->port, "GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), echo_answer("GET /a 0"));

  // A restart on the same port binds it again.
  VResult<local::Status> again = slot.start(started->port, echo_server);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->port, started->port);
  EXPECT_EQ(loopback::exchange(again->port, "GET\r\n\r\n"), echo_answer("GET / 0"));

  slot.stop();
  const local::Status stopped = slot.status();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.port, 0);
  EXPECT_EQ(stopped.entries, 0u);
  EXPECT_EQ(loopback::connect_to(again->port), -1);  // the listener is closed once stop returns
}

TEST(ServerSlot, PortInUseGivesTheBindTextAndStopsTheOldServer) {
  local::ServerSlot slot;
  ASSERT_TRUE(slot.start(0, echo_server));

  auto taken = net::listen_loopback(0, 4);
  ASSERT_TRUE(taken);
  const std::uint16_t port = net::local_port(taken->fd()).value();
  VResult<local::Status> refused = slot.start(port, echo_server);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "http error: cannot bind 127.0.0.1:" + std::to_string(port) + " \u2014 Address already in use (os error 98)");
  EXPECT_FALSE(slot.status().running);
  EXPECT_EQ(slot.status().port, 0);
}

TEST(ServerSlot, OneRequestPerConnection) {
  local::ServerSlot slot;
  const std::uint16_t port = slot.start(0, echo_server)->port;
  EXPECT_EQ(loopback::exchange(port, "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n"), echo_answer("GET /one 0"));
  slot.stop();
}

TEST(ServerSlot, LeavesNoThreadOrDescriptorBehind) {
  start_the_loop();
  const std::size_t threads = loopback::settled_thread_count();
  const std::size_t descriptors = loopback::descriptor_count();
  {
    local::ServerSlot slot;
    const std::uint16_t port = slot.start(0, echo_server)->port;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < 250; ++i) {
          const std::string target = "/c" + std::to_string(c) + "/" + std::to_string(i);
          if (loopback::exchange(port, "GET " + target + " HTTP/1.1\r\n\r\n") == echo_answer("GET " + target + " 0")) {
            answered.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), 2000);
    slot.stop();
  }
  EXPECT_TRUE(loopback::eventually([&] { return loopback::thread_count() == threads; }))
      << loopback::thread_count() << " threads, " << threads << " before";
  EXPECT_TRUE(loopback::eventually([&] { return loopback::descriptor_count() == descriptors; }))
      << loopback::descriptor_count() << " descriptors, " << descriptors << " before";
}

// Connections that send a head and then none of its body, in numbers far
// beyond what threads could serve, hold no thread: one more is answered at
// once, and none of them is ended to make room for it.
TEST(ServerSlot, SilentBodiesHoldNoThreadAndNoneGivesWay) {
  local::ServerSlot slot;
  const std::uint16_t port = slot.start(0, body_echo_server)->port;
  const std::size_t threads = loopback::settled_thread_count();
  std::vector<int> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(loopback::connect_to(port));
    loopback::send_text(silent.back(), "POST /s HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
  }
  const int waiting = loopback::connect_to(port);
  loopback::send_text(waiting, "GET /late HTTP/1.1\r\n\r\n");
  EXPECT_EQ(loopback::read_all(waiting), echo_answer("GET /late 0"));
  ::close(waiting);
  EXPECT_LE(loopback::thread_count(), threads + 1) << threads << " threads before";
  // Every silent one still waits for its body: nothing has come back to any of them.
  int still_waiting = 0;
  for (const int fd : silent) {
    char byte;
    still_waiting += ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  EXPECT_EQ(still_waiting, 300);
  // Each one's body, when it comes, is read and answered.
  for (const int fd : silent) loopback::send_text(fd, std::string(100, 'b'));
  for (const int fd : silent) {
    EXPECT_EQ(loopback::read_all(fd), echo_answer("POST /s 100"));
    ::close(fd);
  }
  slot.stop();
}

TEST(ServerSlot, KeepsAcceptingAfterRunningOutOfDescriptors) {
  local::ServerSlot slot;
  const std::uint16_t port = slot.start(0, echo_server)->port;
  // One request served first: the sanitizer build's checks of what the loop
  // runs are then made already, and need no descriptor while none is left.
  ASSERT_EQ(loopback::exchange(port, "GET /before HTTP/1.1\r\n\r\n"), echo_answer("GET /before 0"));
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

  // Every descriptor below the limit is taken: the server's accept fails with EMFILE.
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ASSERT_EQ(::dup(0), -1);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  loopback::send_text(client, "GET /after HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop meets EMFILE a few times
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(loopback::read_all(client), echo_answer("GET /after 0"));
  ::close(client);
  EXPECT_TRUE(slot.status().running);
  slot.stop();
}

TEST(ServerSlot, AWriteToAPeerThatLeftDoesNotEndTheProcess) {
  class Plain : public local::Exchange {
    local::Plan plan(const Request& request) override { return local::Plan::body(request.declared_length, 0); }
    std::string_view answer(const Request&, std::string) override { return "HTTP/1.1 200 OK\r\n\r\n"; }
  };
  local::ServerSlot slot;
  const std::uint16_t port =
      slot.start(0, [] { return local::Built{1, [](std::uint16_t) { return std::make_unique<Plain>(); }}; })->port;
  for (int i = 0; i < 20; ++i) {
    // The peer resets the connection in the middle of its body: the server's
    // read meets the reset, and its answer goes to a connection that is gone.
    const int fd = loopback::connect_to(port);
    loopback::send_text(fd, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  EXPECT_EQ(loopback::exchange(port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_TRUE(slot.status().running);
  slot.stop();
}
