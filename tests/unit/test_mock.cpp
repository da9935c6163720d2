// The mock server: route keys, the answer bytes, the route checks at start,
// and the server itself through a raw socket and through curl.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "../fixtures/command_output.hpp"
#include "../fixtures/silent_peers.hpp"
#include "local/loopback_server.hpp"
#include "local/mock.hpp"
#include "platform/process.hpp"
#include "loopback_client.hpp"
#include "process_status.hpp"

using namespace qm_vaviz;
using mock::MockRoute;

namespace {

const std::string kMiss =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 34\r\nConnection: close\r\n\r\n{\"error\":\"no mock for this route\"}";

const std::vector<MockRoute> kRoutes = {
    {"get", "/users?page=1", 200, {{"X-Total", "2"}}, "[1,2]"},
    {"POST", "/users", 201, {}, "{}"},
};

// The users route answers exactly this.
const std::string kUsers =
    "HTTP/1.1 200 OK\r\nX-Total: 2\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 5\r\nConnection: close\r\n\r\n[1,2]";

struct Running {
  std::uint16_t port = 0;
  explicit Running(const std::vector<MockRoute>& routes) {
    VResult<mock::MockStatus> started = mock::start(0, routes);
    EXPECT_TRUE(started) << started.error().display();
    if (started) port = started->port;
  }
  ~Running() { mock::stop(); }
  std::string get(const std::string& request) const { return loopback::exchange(port, request); }
};

std::string curl_si(const std::string& url) { return fixtures::output_of("curl -si --max-time 20 '" + url + "'"); }

}  // namespace

TEST(MockRouteKey, Table) {
  struct Case {
    const char* method;
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"get", "/users?page=1", "GET /users"},
      {"Get", "/users", "GET /users"},
      {"GET", "/Users/", "GET /Users/"},
      {"patch", "/a%20b#frag?x", "PATCH /a%20b#frag"},
      {"stra\u00dfe", "/", "STRASSE /"},
      {"", "", " "},
  };
  for (const Case& c : cases) EXPECT_EQ(mock::route_key(c.method, c.path), c.key) << c.method << " " << c.path;
}

TEST(MockAnswer, HeadLines) {
  struct Case {
    MockRoute route;
    std::string answer;
  };
  const std::string tail = "Content-Length: 2\r\nConnection: close\r\n\r\nhi";
  const std::string defaults = "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n";
  const Case cases[] = {
      {{"GET", "/", 201, {}, "hi"}, "HTTP/1.1 201 OK\r\n" + defaults + tail},
      {{"GET", "/", 500, {}, "hi"}, "HTTP/1.1 500 Status\r\n" + defaults + tail},
      {{"GET", "/", 0, {}, "hi"}, "HTTP/1.1 0 Status\r\n" + defaults + tail},
      {{"GET", "/", 404, {}, "hi"}, "HTTP/1.1 404 Not Found\r\n" + defaults + tail},
      // A content type of the route's own, in any letter case, replaces the default.
      {{"GET", "/", 200, {{"content-TYPE", "text/plain"}}, "hi"},
       "HTTP/1.1 200 OK\r\ncontent-TYPE: text/plain\r\nAccess-Control-Allow-Origin: *\r\n" + tail},
      // A name with a trailing blank is another name.
      {{"GET", "/", 200, {{"Content-Type ", "text/plain"}}, "hi"},
       "HTTP/1.1 200 OK\r\nContent-Type : text/plain\r\n" + defaults + tail},
      {{"GET", "/", 299, {{"Access-Control-Allow-Origin", "https://app.example"}}, "hi"},
       "HTTP/1.1 299 OK\r\nAccess-Control-Allow-Origin: https://app.example\r\nContent-Type: application/json\r\n" +
           tail},
      // The framing is the server's own: the route's framing headers are left out.
      {{"GET", "/", 200, {{"content-length", "99"}, {"Transfer-Encoding", "chunked"}, {"X-A", "1"}, {"CONNECTION", "keep-alive"}, {" Content-Length ", "7"}}, "hi"},
       "HTTP/1.1 200 OK\r\nX-A: 1\r\n" + defaults + tail},
      // HEAD and 204 carry their body all the same.
      {{"HEAD", "/", 204, {}, "hi"}, "HTTP/1.1 204 OK\r\n" + defaults + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(mock::answer_of(c.route), c.answer) << c.route.status;
}

TEST(MockServer, HitAndMissBytes) {
  Running server(kRoutes);
  EXPECT_EQ(server.get("GET /users?page=2 HTTP/1.1\r\nHost: x\r\n\r\n"), kUsers);
  EXPECT_EQ(server.get("get /users HTTP/1.1\r\n\r\n"), kUsers);
  EXPECT_EQ(server.get("GET /Users HTTP/1.1\r\n\r\n"), kMiss);
  EXPECT_EQ(server.get("GET /users/ HTTP/1.1\r\n\r\n"), kMiss);
  EXPECT_EQ(server.get("GET http://127.0.0.1/users HTTP/1.1\r\n\r\n"), kMiss);
  EXPECT_EQ(server.get("OPTIONS /users HTTP/1.1\r\nOrigin: https://app.example\r\n\r\n"), kMiss);
  EXPECT_EQ(server.get(""), kMiss);  // nothing sent: answered as a request for "/"
  EXPECT_EQ(server.get("POST /users HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd"),
            "HTTP/1.1 201 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  // A body shorter than declared: answered once the stream ends.
  EXPECT_EQ(server.get("POST /users HTTP/1.1\r\nContent-Length: 400\r\n\r\nabcd"), server.get("POST /users\r\n\r\n"));
}

// A request line holding a NUL is answered 400, whatever follows it; the line feed still ends it.
TEST(MockServer, ARequestLineWithANulIsABadRequest) {
  Running server(kRoutes);
  const std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 34\r\nConnection: close\r\n\r\n"
      "{\"error\":\"malformed request line\"}";
  for (const std::string& line : {std::string("GET /users\0 HTTP/1.1\r\n", 22), std::string("\0\r\n", 3),
                                  std::string("GET /users HTTP/1.1\0\n", 21)}) {
    EXPECT_EQ(server.get(line + "Host: x\r\n\r\n"), bad) << line.size();
  }
  // A NUL in a header line is no NUL in the request line.
  EXPECT_EQ(server.get(std::string("GET /users HTTP/1.1\r\nX: a\0b\r\n\r\n", 31)), kUsers);
}

TEST(MockServer, ExactBytesThroughCurl) {
  Running server(kRoutes);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  EXPECT_EQ(curl_si(base + "/users?page=9"), kUsers);
  EXPECT_EQ(curl_si(base + "/nothing"), kMiss);
}

TEST(MockServer, TableCountsDistinctKeysAndTheLaterRouteAnswers) {
  const std::vector<MockRoute> routes = {
      {"GET", "/a", 200, {}, "first"},
      {"get", "/a?x=1", 200, {}, "second"},
      {"GET", "/b", 200, {}, "b"},
  };
  VResult<mock::MockStatus> started = mock::start(0, routes);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->routes, 2u);
  EXPECT_EQ(codec::write(mock::status()),
            "{\"running\":true,\"port\":" + std::to_string(started->port) + ",\"routes\":2}");
  const std::string answer = loopback::exchange(started->port, "GET /a HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.ends_with("\r\n\r\nsecond")) << answer;

  ASSERT_TRUE(mock::start(0, {}));
  EXPECT_EQ(mock::status().routes, 0u);
  EXPECT_EQ(loopback::exchange(mock::status().port, "GET /a HTTP/1.1\r\n\r\n"), kMiss);
  mock::stop();
  EXPECT_EQ(codec::write(mock::status()), R"({"running":false,"port":0,"routes":0})");
}

TEST(MockServer, RefusesRouteHeadersThatWouldBreakTheHead) {
  Running server(kRoutes);
  struct Case {
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"X-A", "1\r\nSet-Cookie: a=b"}, {"X-A", "1\nX-B: 2"}, {"X-A\r\nX-B", "1"},
      {"X-A", std::string("a\0b", 3)}, {"X\tA", "1"},       {"X-A", "del\x7f"},
  };
  for (const Case& c : cases) {
    VResult<mock::MockStatus> refused =
        mock::start(0, {{"GET", "/fine", 200, {}, ""}, {"PUT", "/items", 200, {{c.name, c.value}}, ""}});
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().display(),
              "http error: cannot start the mock server: a header of route 2 (PUT /items) holds a line break or "
              "another control character");
  }
  // A refused start passes through Stopped: the server that ran before is gone, its port closed.
  EXPECT_EQ(codec::write(mock::status()), R"({"running":false,"port":0,"routes":0})");
  EXPECT_EQ(server.get("GET /users HTTP/1.1\r\n\r\n"), "<no connection>");
  // A tab inside a value is no control character there.
  ASSERT_TRUE(mock::start(0, {{"GET", "/t", 200, {{"X-A", "a\tb"}}, ""}}));
}

TEST(MockServer, AHugeDeclaredBodyKeepsMemoryFlat) {
  Running server({});
  const int fd = loopback::connect_to(server.port);
  loopback::send_text(fd, "POST /upload HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n");
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count
  }
  const std::size_t peak_before = process_status::kib("VmHWM:");
  const std::string chunk(1 << 20, 'z');
  for (int i = 0; i < 128; ++i) loopback::send_text(fd, chunk);  // 128 MiB
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(loopback::read_all(fd), kMiss);
  ::close(fd);
  EXPECT_LT(process_status::kib("VmHWM:") - peak_before, 32u * 1024) << "the body was held, not consumed";
}

TEST(MockServer, AHeadTooLongIsAnswered431) {
  Running mock(kRoutes);
  const std::string cases[] = {
      "GET /users?page=1 HTTP/1.1\r\nX-A: " + std::string(local::kMaxLine, 'a') + "\r\n\r\n",  // one line
      "GET /users?page=1 HTTP/1.1\r\n" + [] {  // many lines, each within its bound
        std::string lines;
        for (int i = 0; i < 8; ++i) lines += "X-" + std::to_string(i) + ": " + std::string(10000, 'b') + "\r\n";
        return lines;
      }() + "\r\n",
  };
  for (const std::string& request : cases) {
    EXPECT_EQ(mock.get(request).substr(0, 45), "HTTP/1.1 431 Request Header Fields Too Large\r") << request.size();
  }
  EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers);
}

TEST(MockServer, SlowHeadsDoNotKeepARequestFromItsAnswer) {
  Running mock(kRoutes);
  // Slowloris: hundreds of connections, each with a head that never ends.
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const int fd = loopback::connect_to(mock.port);
    ASSERT_GE(fd, 0);
    loopback::send_text(fd, "GET /users?page=1 HTTP/1.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers);
  // Far below the head's own time limit, after which the slow ones would have gone anyway.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, local::kHeadTimeLimit / 2);
  for (const int fd : slow) ::close(fd);
}

// Bodies that never end: each trick declares more than it sends and then
// sends a byte every 300 ms, so no single read ever waits for long.
const std::function<std::string(int)> kSlowBodies = [](int i) {
  switch (i % 4) {
    case 0: return std::string("POST /users HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx");
    case 1: return std::string("POST /users HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: +100000\r\n\r\n");
    case 2: return std::string("PUT /users HTTP/1.1\r\ncontent-length:18446744073709551615\r\n\r\n{");
    default: return std::string("POST /users?page=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n") +
                    std::string(8000, 'b');
  }
};

TEST(MockServer, SlowBodiesDoNotKeepARequestFromItsAnswer) {
  Running mock(kRoutes);
  loopback::HeldOpen slow(mock.port, 300, kSlowBodies, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, local::kHeadTimeLimit / 2);
}

// Thousands of clients that each announce a 100 MB body and then send a byte
// a second: each waits for its body on the event loop, holding no thread, and
// a request beside them is answered. The process's threads stay within a
// bound that does not grow with the crowd.
TEST(MockServer, ACrowdOfSlowBodiesHoldsNoThread) {
  process::raise_descriptor_limit();  // 2,000 clients and the server's side of them
  Running mock(kRoutes);
  loopback::HeldOpen slow(
      mock.port, 2000,
      [](int i) { return "POST /upload/" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"; },
      true, false, std::chrono::seconds(1));
  ASSERT_EQ(slow.size(), 2000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, local::kHeadTimeLimit / 2);
  const std::size_t bound = 2 * std::max(1u, std::thread::hardware_concurrency()) + 8;
  EXPECT_LE(fixtures::thread_count(), bound);
}

TEST(MockServer, ClientsThatNeverReadDoNotKeepARequestFromItsAnswer) {
  const std::vector<MockRoute> routes = {{"GET", "/big", 200, {}, std::string(4 << 20, 'z')},
                                         {"GET", "/users", 200, {{"X-Total", "2"}}, "[1,2]"}};
  Running mock(routes);
  // They ask for the large answer in several ways and never read a byte of it.
  loopback::HeldOpen stalled(
      mock.port, 300,
      [](int i) {
        return i % 2 == 0 ? std::string("GET /big HTTP/1.1\r\n\r\n")
                          : std::string("get /big?x=") + std::to_string(i) + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
      },
      false, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(mock.get("GET /users HTTP/1.1\r\n\r\n"), kUsers);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, local::kHeadTimeLimit / 2);
}

// Crowds that hold no thread, in numbers from a few hundred to thousands:
// connections that never send a byte, heads that never end, and clients that
// ask for a 4 MB answer and never read it. The server's threads stay at a
// handful whatever their number, and a request beside them is answered.
TEST(MockServer, ACrowdOfIdleOrNonReadingPeersHoldsNoThread) {
  process::raise_descriptor_limit();
  const std::vector<MockRoute> routes = {{"GET", "/big", 200, {}, std::string(4 << 20, 'z')}, kRoutes[0]};
  struct Crowd {
    const char* what;
    int count;
    std::function<std::string(int)> opening;
    bool never_read;
  };
  const auto nothing = [](int) { return std::string(); };
  const auto endless_head = [](int i) { return "GET /users?page=1 HTTP/1.1\r\nX-" + std::to_string(i) + ": "; };
  const auto big = [](int i) {
    return i % 2 == 0 ? std::string("GET /big HTTP/1.1\r\n\r\n") : "get /big?x=" + std::to_string(i) + " HTTP/1.0\r\n\r\n";
  };
  const Crowd crowds[] = {
      {"idle", 600, nothing, false},          {"idle", 6000, nothing, false},
      {"endless heads", 3000, endless_head, false}, {"never reading 4 MB", 300, big, true},
      {"never reading 4 MB", 700, big, true},
  };
  constexpr std::size_t kHandful = 8;
  for (const Crowd& crowd : crowds) {
    Running mock(routes);
    const std::size_t threads = loopback::settled_thread_count();
    loopback::HeldOpen held(mock.port, crowd.count, crowd.opening, false, crowd.never_read);
    ASSERT_EQ(held.size(), static_cast<std::size_t>(crowd.count)) << crowd.what;
    EXPECT_TRUE(loopback::eventually([&] { return loopback::thread_count() <= threads + kHandful; }))
        << crowd.count << " " << crowd.what << ": " << loopback::thread_count() << " threads, " << threads << " before";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers) << crowd.count << " " << crowd.what;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, local::kHeadTimeLimit / 2) << crowd.count << " " << crowd.what;
  }
}

// A client that reads its large answer slowly gets all of it, though no
// thread waits for it.
TEST(MockServer, AnAnswerReadSlowlyComesWhole) {
  std::string body;
  for (int i = 0; body.size() < (std::size_t{3} << 20); ++i) body += std::to_string(i) + ",";
  Running mock({{"GET", "/big", 200, {}, body}});
  const int fd = loopback::connect_to(mock.port);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  loopback::send_text(fd, "GET /big HTTP/1.1\r\n\r\n");
  std::string answer;
  char buffer[64 * 1024];
  for (int pause = 0;; ++pause) {
    if (pause < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  EXPECT_EQ(answer, mock::answer_of({"GET", "/big", 200, {}, body}));
}

TEST(MockServer, ABodyThatTricklesInEndsAtItsTimeLimitAndIsAnswered) {
  Running mock(kRoutes);
  loopback::HeldOpen one(mock.port, 1, kSlowBodies, true);
  const int fd = loopback::connect_to(mock.port);
  ASSERT_GE(fd, 0);
  loopback::send_text(fd, "POST /users HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx");
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    for (int i = 0; i < 60 && !closed.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::send(fd, "a", 1, MSG_NOSIGNAL);
    }
  });
  // The body's time runs out while the client still sends; the request is answered all the same.
  const std::string answer = loopback::read_all(fd);
  closed = true;
  trickle.join();
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 201 OK\r\n");
}

TEST(MockServer, ARequestLineTooLongIsAnswered414) {
  Running mock(kRoutes);
  for (const std::size_t length : {local::kMaxLine + 1, std::size_t{64 * 1024 + 1}, std::size_t{1 << 20}}) {
    for (const char* prefix : {"GET /", "GET /users?q=", "X"}) {
      std::string line = prefix;
      line += std::string(length, 'a');
      const std::string answer = mock.get(line + " HTTP/1.1\r\n\r\n");
      EXPECT_EQ(answer.substr(0, 27), "HTTP/1.1 414 URI Too Long\r\n") << length << " " << prefix;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(mock.get("GET /users?page=1 HTTP/1.1\r\n\r\n"), kUsers);
}

TEST(MockServer, AHeadThatTricklesInEndsAtItsTimeLimit) {
  Running mock(kRoutes);
  const int fd = loopback::connect_to(mock.port);
  ASSERT_GE(fd, 0);
  std::atomic<bool> closed{false};
  // A byte every half second: each read makes progress, the head never ends.
  std::thread trickle([&] {
    loopback::send_text(fd, "GET /users?page=1 HTTP/1.1\r\nX-Slow: ");
    for (int i = 0; i < 60 && !closed.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      loopback::send_text(fd, "a");
    }
  });
  const auto started = std::chrono::steady_clock::now();
  loopback::read_all(fd);  // the head ends at its limit, cut short, and the connection with its answer
  // Well before the client's own reads give up (20 s): the server ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, local::kHeadTimeLimit + std::chrono::seconds(7));
  closed = true;
  trickle.join();
  ::close(fd);
}
