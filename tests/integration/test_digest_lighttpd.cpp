// Our Digest answers against a real server.

#include <gtest/gtest.h>

#include "ports.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lighttpd_digest.hpp"
#include "schemes/digest.hpp"

using namespace qm_vaviz;

namespace {

// The server's challenge for an unauthenticated GET.
std::string challenge_header(const std::string& url) {
  http_client::Request request;
  request.url = url;
  auto reply = http_client::send_once(request);
  if (!reply) return "";
  for (const auto& [name, value] : reply->headers) {
    if (name == "www-authenticate") return value;
  }
  return "";
}
}  // namespace

TEST(DigestAgainstLighttpd, Md5AndSha256) {
  fixtures::LighttpdDigest server(fixtures::free_port());
  ASSERT_TRUE(server.ready);
  for (const std::string path : {"/md5/index.txt", "/sha256/index.txt"}) {
    auto challenge = digest::parse_challenge(challenge_header(server.url(path)));
    ASSERT_TRUE(challenge.has_value()) << path;
    auto value = digest::authorization(*challenge, server.user, server.password, "GET", path, "0123456789abcdef");
    ASSERT_TRUE(value.ok());
    http_client::Request request;
    request.url = server.url(path);
    request.headers = {{"Authorization", value.value()}};
    auto reply = http_client::send_once(request);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 200) << path << " " << value.value();
  }
}
