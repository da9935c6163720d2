// Secret resolution against the fake vault.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "account_harness.hpp"
#include "fixtures/ws_peers.hpp"
#include "ports.hpp"
#include "sync/documents.hpp"
#include "vault/broker.hpp"

using namespace qm_vaviz;
using fixtures::Scripted;

TEST(BrokerResolve, ValuesAndErrors) {
  AccountHarness h;
  const SecretString token(h.server.issue_token());
  h.server.set_secret("cred-1", "password", "hunter2");
  // Flattens the outcome into one string, "ok " plus the value or "err " plus the error text, so
  // successes and failures can share one table.
  auto resolve = [&](const std::string& base) {
    auto value = broker::resolve(base, token, "cred-1", "password", "vaviz request send to api.example");
    return value ? "ok " + std::string(value->view()) : "err " + value.error().display();
  };
  // The base ends in two slashes, yet the request must still arrive at exactly /vault/resolve, the
  // path whose recorded body is checked next.
  EXPECT_EQ(resolve(h.server.base() + "//"), "ok hunter2");
  EXPECT_EQ(h.server.requests_to("/vault/resolve").back().body,
            R"({"credential_id":"cred-1","field":"password","purpose":"vaviz request send to api.example"})");
  EXPECT_EQ(h.server.purposes(), std::vector<std::string>{"vaviz request send to api.example"});

  // Status and body decide together: step_up_required counts under 403 but under 401 the session
  // error wins, and a 403 whose body isn't JSON falls back to the general denial. In a 200 a null
  // value is a decoding failure, while an unknown extra field is ignored.
  const std::pair<Scripted, std::string> cases[] = {
      {{401, R"({"error":"step_up_required"})"}, "err session_expired: your Plorvex session expired while borrowing a credential"},
      {{403, R"({"error":"step_up_required"})"}, "err step_up_required: verify a second factor before borrowing a credential"},
      {{403, "nope"}, "err secret resolution failed: borrow denied (403 Forbidden) for credential cred-1, field password"},
      {{404, ""}, "err secret resolution failed: borrow denied (404 Not Found) for credential cred-1, field password"},
      {{200, R"({"value":null})"}, "err secret resolution failed: error decoding response body"},
      {{200, R"({"value":"v","extra":1})"}, "ok v"},
  };
  for (const auto& [answer, expected] : cases) {
    h.server.script("POST", "/vault/resolve", answer);
    EXPECT_EQ(resolve(h.server.base()), expected) << answer.status << " " << answer.body;
  }
  // With the server stopped no HTTP status comes back, so the error is a transport one that names
  // the full URL instead of the credential and field.
  const int port = h.port;
  h.server.stop();
  EXPECT_EQ(resolve("http://127.0.0.1:" + std::to_string(port)),
            "err http error: error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/vault/resolve)");
}

// A vault whose reply head says success and whose body then breaks off: the
// resolution failed, in the client's own words, and no value comes back.
TEST(BrokerResolve, ASuccessWhoseBodyBreaksOffIsAFailedResolution) {
  const auto [listener, port] = fixtures::loopback_listener();
  std::thread vault([listener = listener] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
    // The head promises 100 bytes but only 13 follow before the close, so the client sees the
    // stream end 87 bytes short.
    fixtures::write_all(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"value\":\"hun");
    ::close(client);
  });
  const SecretString token("t");
  auto value = broker::resolve("http://127.0.0.1:" + std::to_string(port), token, "cred-1", "password", "p");
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  vault.join();
  ::close(listener);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), VavizError::Kind::SecretResolution) << value.error().display();
  EXPECT_TRUE(value.error().display().starts_with("secret resolution failed: ")) << value.error().display();
  // The fragment that did arrive is part of a secret, so it must not surface in the error text.
  EXPECT_EQ(value.error().display().find("hun"), std::string::npos) << value.error().display();
}

namespace {

// A server that answers one request with `status` and a body that never ends,
// written as fast as the client reads it; it counts the bytes the client took.
class EndlessBody {
 public:
  explicit EndlessBody(int status) {
    // Listening starts before the thread does, so base() is usable as soon as the constructor
    // returns.
    std::tie(listener_, port_) = fixtures::loopback_listener();
    thread_ = std::thread([this, status] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char head[4096];
      (void)::recv(fd, head, sizeof head, 0);
      // The reason phrase is deliberately odd: the refusal test expects "500 Internal Server
      // Error", which therefore can't come from the wire.
      const std::string start = "HTTP/1.1 " + std::to_string(status) +
                                " Whatever\r\nContent-Type: text/plain\r\nContent-Length: 100000000000\r\n\r\n";
      (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      const std::string chunk(64 * 1024, 'x');
      // Once the socket buffers fill, send blocks until the client reads more. The loop ends when
      // the client drops the connection, and MSG_NOSIGNAL makes that an error return rather than a
      // fatal SIGPIPE.
      for (;;) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        // Counts what the kernel accepted, so the total runs ahead of what the client read by
        // whatever the buffers hold.
        sent_ += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~EndlessBody() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The thread uses this object's members, so it has to finish before they are destroyed.
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t sent() const { return sent_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Atomic because tests read it while the server thread may still be adding to it.
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace

TEST(ServerCalls, ARefusalIsReadOnlyAsFarAsItsTextNeeds) {
  EndlessBody server(500);
  const SecretString token("t");
  auto value = broker::resolve(server.base(), token, "c", "f", "p");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().display(), "secret resolution failed: borrow denied (500 Internal Server Error) for credential c, field f");
  // Some socket buffers beyond what was read, never the body.
  EXPECT_LT(server.sent(), std::size_t{32} << 20);
}

TEST(ServerCalls, ARecordBeyondItsCapEndsTheCall) {
  EndlessBody server(200);
  const SecretString token("t");
  auto pulled = sync::pull(server.base(), token);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().display(), "http error: response body is larger than 64 MiB");
  // The 64 MiB cap plus 32 MiB of slack for buffering, 96 MiB in all, against a declared length of
  // 100000000000 bytes.
  EXPECT_LT(server.sent(), (std::size_t{64} << 20) + (std::size_t{32} << 20));
}
