// Our Digest answers against a real server.

#include <gtest/gtest.h>

#include "ports.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "command_output.hpp"
#include "lighttpd_digest.hpp"
#include "schemes/digest.hpp"

using namespace qm_vaviz;

namespace {

// The server's challenge for an unauthenticated GET.
std::string challenge_header(const std::string& url) {
  http_client::Request request;
  request.url = url;
  auto reply = http_client::send_once(request);
  // A failed request and a reply without the header both give an empty string; the caller notices
  // through the result of parse_challenge.
  if (!reply) return "";
  for (const auto& [name, value] : reply->headers) {
    // The comparison is exact, so it relies on reply header names being in lower case.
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
    // The client may choose any cnonce, since the server computes its own hash with the one it is
    // sent. A fixed value keeps the answer repeatable. The path must be the one requested, because
    // the hash covers it.
    auto value = digest::authorization(*challenge, server.user, server.password, "GET", path, "0123456789abcdef");
    ASSERT_TRUE(value.ok());
    http_client::Request request;
    request.url = server.url(path);
    request.headers = {{"Authorization", value.value()}};
    auto reply = http_client::send_once(request);
    ASSERT_TRUE(reply.ok());
    // Status 200 is the server's own verdict that the hash is right.
    EXPECT_EQ(reply->status, 200) << path << " " << value.value();
  }
}

namespace {

// One directive's value of a Digest header, quotes removed.
std::string directive(const std::string& header, const std::string& name) {
  // The separator before the name keeps a search for "nonce" from matching inside "cnonce".
  std::size_t at = header.find(" " + name + "=");
  if (at == std::string::npos) at = header.find("," + name + "=");
  if (at == std::string::npos) return "";
  // This skips the separator, the name and the equals sign. For " nc=" that is 2 + 2 = 4
  // characters, which lands on the value.
  at += name.size() + 2;
  const bool quoted = header[at] == '"';
  if (quoted) ++at;
  // A quoted value ends at the next quote, a bare one at the comma or at the end of the header.
  const std::size_t end = header.find(quoted ? "\"" : ",", at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// lighttpd only ever asks for MD5 or SHA-256, so a server that asks for the
// -sess variants stands in, and curl, answering the same challenge, is the peer
// whose response ours must equal for its cnonce.
TEST(DigestAgainstCurl, SessVariants) {
  for (const std::string algorithm : {"MD5-sess", "SHA-256-sess"}) {
    const std::string challenge_text = "Digest realm=\"plorvex tests\", qop=\"auth\", algorithm=" + algorithm +
                                       ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe\"";
    // The server's thread writes this string through a reference. It is read after the join below,
    // so it needs no lock.
    std::string answered;
    httplib::Server server;
    server.Get("/dir/index.html", [&](const httplib::Request& req, httplib::Response& res) {
      // curl's first request carries no Authorization, and the condition keeps such a request from
      // clearing an answer already caught.
      if (req.has_header("Authorization")) answered = req.get_header_value("Authorization");
      // Even a correct answer gets 401. That does no harm, since the header curl sent is all the
      // test needs.
      res.status = 401;
      res.set_header("WWW-Authenticate", challenge_text);
    });
    // Binding comes before the thread starts, so the port is known here while the listening
    // happens there.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fixtures::output_of("curl -s -m 30 -o /dev/null --digest -u 'Mufasa:Circle of Life' http://127.0.0.1:" +
                        std::to_string(port) + "/dir/index.html");
    server.stop();
    serving.join();
    ASSERT_FALSE(answered.empty()) << algorithm;

    auto challenge = digest::parse_challenge(challenge_text);
    ASSERT_TRUE(challenge.has_value());
    // With curl's cnonce and the same challenge, the inputs of both hashes agree, so the responses
    // can be compared directly.
    const std::string ours = digest::authorization(*challenge, "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                                   directive(answered, "cnonce"))
                                 .value();
    EXPECT_EQ(directive(ours, "response"), directive(answered, "response")) << algorithm << "\ncurl: " << answered
                                                                             << "\nours: " << ours;
    // The count is part of the hash. Both sides use the nonce for the first time, so both must
    // count 1.
    EXPECT_EQ(directive(answered, "nc"), "00000001");
    EXPECT_EQ(directive(ours, "algorithm"), algorithm);
  }
}
