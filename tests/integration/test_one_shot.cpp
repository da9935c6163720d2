// One-shot exchanges (the account calls, the update feed, token endpoints)
// against loopback servers: what goes on the wire, redirects answered as they
// stand, and the kind of a failure.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/ports.hpp"
#include "fixtures/target_server.hpp"
#include "platform/http_client.hpp"

using namespace qm_vaviz;

namespace {

// These tests talk to loopback servers directly, whatever proxy the machine names.
const bool kNoMachineProxies = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

}  // namespace

TEST(OneShot, SendsOnlyTheRequestsOwnHeadersAndTheSecretAuthorization) {
  fixtures::RawCapture capture;
  http_client::Request request;
  request.method = "POST";
  request.url = capture.url("/auth/login");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = R"({"a":1})";
  request.authorization = http_client::bearer(SecretString(std::string("tok-1")));
  auto reply = http_client::send_once(request);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
  // No User-Agent, no Accept, no Accept-Encoding (nothing is decoded), no Expect.
  EXPECT_EQ(capture.request(), "POST /auth/login HTTP/1.1\r\nHost: " + capture.url("").substr(7) +
                                   "\r\nContent-Type: application/json\r\nAuthorization: Bearer tok-1"
                                   "\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
}

TEST(OneShot, ARedirectIsTheAnswer) {
  fixtures::TargetServer server;
  for (const int status : {301, 302, 303, 307, 308}) {
    http_client::Request request;
    request.url = server.url("/go?status=" + std::to_string(status) + "&to=/secret");
    auto reply = http_client::send_once(request);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->final_url, request.url);
    EXPECT_NE(reply->body, "secret");
  }
}

TEST(OneShot, FailuresSayWhatKindTheyAre) {
  using Kind = http_client::Failure::Kind;
  http_client::Request closed;
  closed.url = "http://127.0.0.1:" + std::to_string(fixtures::free_port()) + "/";
  auto refused = http_client::send_once(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Kind::Connect) << refused.error().message;
  EXPECT_FALSE(refused.error().headers_arrived);

  fixtures::TargetServer server;
  http_client::Request cut;
  cut.url = server.url("/chunks?count=3&pause=1500");
  cut.total_timeout = std::chrono::milliseconds(300);
  auto timed_out = http_client::send_once(cut);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind, Kind::Timeout) << timed_out.error().message;
  EXPECT_TRUE(timed_out.error().headers_arrived);

  http_client::Request bad;
  bad.url = server.url("/echo");
  bad.headers.push_back({"Bad Name", "x"});
  auto refused_header = http_client::send_once(bad);
  ASSERT_FALSE(refused_header.ok());
  EXPECT_EQ(refused_header.error().kind, Kind::Build);
  EXPECT_EQ(refused_header.error().message, "invalid header name \"Bad Name\"");
}
