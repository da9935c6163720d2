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

std::string challenge_header(const std::string& url) {
  // libcurl keeps no response headers for us here; ask lighttpd with curl itself.
  const std::string command = "curl -s -D - -o /dev/null '" + url + "' | grep -i '^www-authenticate:' | head -1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  const std::size_t colon = out.find(':');
  return colon == std::string::npos ? "" : out.substr(colon + 1);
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
    plain_http::Request request;
    request.url = server.url(path);
    request.headers = {{"Authorization", value.value()}};
    auto reply = plain_http::send(request);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 200) << path << " " << value.value();
  }
}
