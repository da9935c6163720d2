// Egress proxies: real tinyproxy, microsocks and danted between the engine and
// a loopback target.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixtures/environment.hpp"
#include "fixtures/peers.hpp"
#include "fixtures/target_server.hpp"
#include "http/http_engine.hpp"

using namespace qm_vaviz;
using fixtures::TargetServer;

namespace {

TargetServer& target() {
  static TargetServer server;
  return server;
}

RequestSpec via(const std::string& url, std::optional<ProxySpec> proxy) {
  RequestSpec spec;
  spec.method = "GET";
  spec.url = url;
  spec.proxy = std::move(proxy);
  return spec;
}

ProxySpec custom(const std::string& url, std::optional<std::string> user = std::nullopt) {
  ProxySpec p;
  p.mode = "custom";
  p.url = url;
  p.username = std::move(user);
  return p;
}

std::string outcome(const RequestSpec& spec, std::optional<std::string> password = std::nullopt) {
  ExecuteExtras extras;
  if (password) extras.proxy_password = SecretString(*password);
  auto r = http_engine::execute(spec, extras);
  return r ? "OK " + std::to_string(r->status) : r.error().display();
}

using fixtures::ScopedEnv;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(HttpProxies, TinyproxyWithBasicAuthentication) {
  fixtures::Tinyproxy proxy(std::make_pair(std::string("alice"), std::string("s3cret")));
  ASSERT_TRUE(proxy.ok()) << "tinyproxy did not start";
  const std::string url = target().url("/echo");

  EXPECT_EQ(outcome(via(url, custom(proxy.url(), "alice")), "s3cret"), "OK 200");
  EXPECT_EQ(outcome(via(url, custom(proxy.url(), "alice")), "wrong"), "OK 401");  // tinyproxy answers wrong credentials so
  EXPECT_EQ(outcome(via(url, custom(proxy.url(), "   ")), "s3cret"), "OK 407") << "a blank user sends no credentials";
  EXPECT_EQ(outcome(via(url, custom(proxy.url()))), "OK 407");
  // Written as address and port alone it is an http proxy.
  EXPECT_EQ(outcome(via(url, custom("127.0.0.1:" + std::to_string(proxy.port()), "alice")), "s3cret"), "OK 200");
  // The log shows each request that reached it for this target.
  EXPECT_GE(count(proxy.log(), "GET " + url), 2u) << proxy.log();

  // What the target sees of a proxied request: no proxy credentials.
  auto r = http_engine::execute(via(url, custom(proxy.url(), "alice")), [] {
    ExecuteExtras e;
    e.proxy_password = SecretString(std::string("s3cret"));
    return e;
  }());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.find("Proxy-Authorization"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("Via: "), std::string::npos) << "it went through tinyproxy";
}

TEST(HttpProxies, TlsThroughAConnectTunnel) {
  fixtures::TestCerts certs;
  TargetServer tls(TargetServer::Tls::ServerOnly, &certs);
  fixtures::Tinyproxy proxy(std::make_pair(std::string("bob"), std::string("pw")));
  ASSERT_TRUE(proxy.ok());
  RequestSpec spec = via(tls.url("/echo"), custom(proxy.url(), "bob"));
  spec.verify_tls = false;
  spec.headers = {{"Authorization", "Bearer for-the-target-only"}};
  ExecuteExtras extras;
  extras.proxy_password = SecretString(std::string("pw"));
  auto r = http_engine::execute(spec, extras);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_NE(r->body.find("Authorization: Bearer for-the-target-only"), std::string::npos);
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(tls.port())), std::string::npos) << proxy.log();
  EXPECT_EQ(proxy.log().find("for-the-target-only"), std::string::npos);
}

TEST(HttpProxies, HttpsProxy) {
  fixtures::TestCerts certs;
  fixtures::PeerDir dir;
  dir.write("front.pem", certs.read("server.crt") + certs.read("server.key"));
  fixtures::Tinyproxy proxy(std::make_pair(std::string("dave"), std::string("pw")));
  ASSERT_TRUE(proxy.ok());
  fixtures::TlsFront front(proxy.port(), dir.path("front.pem"));
  if (!front.ok()) GTEST_SKIP() << "socat is not installed";
  const std::string url = target().url("/echo");
  RequestSpec spec = via(url, custom("https://127.0.0.1:" + std::to_string(front.port()), "dave"));
  const std::string refused = outcome(spec, "pw");
  EXPECT_TRUE(refused.starts_with("http error: SSL certificate problem")) << refused;
  spec.verify_tls = false;  // the proxy's certificate is self-signed too
  EXPECT_EQ(outcome(spec, "pw"), "OK 200");
  EXPECT_NE(proxy.log().find("GET " + url), std::string::npos);
}

TEST(HttpProxies, EnvironmentProxiesAndTheModes) {
  fixtures::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ok());
  const std::string url = target().url("/echo");
  const std::string line = "GET " + url;
  std::size_t seen = count(proxy.log(), line);
  auto went_through = [&] {
    const std::size_t now = count(proxy.log(), line);
    const bool through = now > seen;
    seen = now;
    return through;
  };

  ScopedEnv upper("HTTP_PROXY", proxy.url());
  // The shared client honours the upper-case variable too.
  EXPECT_EQ(outcome(via(url, std::nullopt)), "OK 200");
  EXPECT_TRUE(went_through());
  ProxySpec system;
  system.mode = "system";
  EXPECT_EQ(outcome(via(url, system)), "OK 200");
  EXPECT_TRUE(went_through());
  ProxySpec off_in_capitals;
  off_in_capitals.mode = "OFF";  // not "off": the environment applies
  EXPECT_EQ(outcome(via(url, off_in_capitals)), "OK 200");
  EXPECT_TRUE(went_through());
  ProxySpec off;
  off.mode = "off";
  EXPECT_EQ(outcome(via(url, off)), "OK 200");
  EXPECT_FALSE(went_through());
  {
    ScopedEnv exempt("NO_PROXY", "example.com, 127.0.0.1");
    EXPECT_EQ(outcome(via(url, std::nullopt)), "OK 200");
    EXPECT_FALSE(went_through());
  }
  // A custom proxy whose bypass list names the host goes direct; others use it.
  ProxySpec bypassing = custom("http://127.0.0.1:1");  // nothing listens there
  bypassing.bypass = "localhost, *.127.0.0.1;127.0.0.1";
  EXPECT_EQ(outcome(via(url, bypassing)), "OK 200");
  bypassing.bypass = "localhost";
  EXPECT_TRUE(outcome(via(url, bypassing)).starts_with("http error: Failed to connect to 127.0.0.1 port 1"));
}

TEST(HttpProxies, Socks5ThroughMicrosocks) {
  fixtures::Microsocks plain;
  fixtures::Microsocks with_auth(std::make_pair(std::string("carol"), std::string("pw")));
  ASSERT_TRUE(plain.ok() && with_auth.ok()) << "microsocks did not start";
  const std::string url = target().url("/echo");
  for (const char* scheme : {"socks5", "socks5h"}) {
    EXPECT_EQ(outcome(via(url, custom(std::string(scheme) + "://127.0.0.1:" + std::to_string(plain.port())))), "OK 200")
        << scheme;
  }
  const std::string authed = "socks5://127.0.0.1:" + std::to_string(with_auth.port());
  EXPECT_EQ(outcome(via(url, custom(authed, "carol")), "pw"), "OK 200");
  EXPECT_TRUE(outcome(via(url, custom(authed))).starts_with("http error: ")) << "no credentials, no tunnel";
}

TEST(HttpProxies, Socks4ThroughDante) {
  fixtures::Dante dante;
  if (!dante.ok()) GTEST_SKIP() << "danted is not installed or cannot run here";
  const std::string url = target().url("/echo");
  for (const char* scheme : {"socks4", "socks5"}) {  // dante resolves no names, so no socks4a
    EXPECT_EQ(outcome(via(url, custom(std::string(scheme) + "://127.0.0.1:" + std::to_string(dante.port())))), "OK 200")
        << scheme;
  }
}

TEST(HttpProxies, UnusableProxyUrls) {
  const std::string url = target().url("/echo");
  EXPECT_EQ(outcome(via(url, custom("http://user:pw@[::1"))),
            "http error: proxy \"http://[::1\" is not a usable proxy URL: Bad IPv6 address");
  EXPECT_EQ(outcome(via(url, custom("ftp://proxy.example"))),
            "http error: proxy \"ftp://proxy.example\" is not a usable proxy URL: unsupported proxy scheme ftp");
  // Blank or unknown modes leave the shared client's choice alone.
  ProxySpec blank = custom("   ");
  EXPECT_EQ(outcome(via(url, blank)), "OK 200");
}

// A proxy URL that the request cannot use is named in the error without its
// user information, however the text reads: one slash, three slashes, no
// scheme, odd schemes, a bad port, backslashes, several '@'. The password must
// not survive in any of them, and the host stays in the text.
TEST(HttpProxies, UnusableProxyUrlsNeverShowTheirPassword) {
  const std::string url = target().url("/echo");
  const char* shapes[] = {
      "ftp:/alice:s3cret@127.0.0.1:21/",      "http:/alice:s3cret@127.0.0.1:99999/",
      "ftp:///alice:s3cret@127.0.0.1:21/",    "http:///alice:s3cret@127.0.0.1:99999/",
      "http://alice:s3cret@127.0.0.1:99999/", "alice:s3cret@127.0.0.1:99999",
      "gopher:alice:s3cret@127.0.0.1:99999",  "HTTP:\\\\alice:s3cret@127.0.0.1:99999",
      "http://alice:s3cret@x@127.0.0.1:0x1",  "socks5:/alice:s3cret@127.0.0.1:99999",
      "http:alice:s3cret@127.0.0.1:99999",    "x-y+z.w:/alice:s3cret@127.0.0.1:99999",
  };
  for (const char* shape : shapes) {
    const std::string text = outcome(via(url, custom(shape)));
    EXPECT_TRUE(text.starts_with("http error: proxy \"")) << shape << " gave " << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << shape << " gave " << text;
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << shape << " gave " << text;
  }
}
