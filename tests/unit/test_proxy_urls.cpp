// Proxy URLs: what messages quote of them, and how the two egresses (the HTTP
// requests over libcurl and the WebSocket dial) read them. The shapes come from
// a generator and a seeded random loop, not from a hand-made list.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <random>

#include "../fixtures/proxy_url_shapes.hpp"
#include "http/http_engine.hpp"
#include "platform/http_client.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"
#include "ws/ws_rules.hpp"

using namespace qm_vaviz;

namespace {

// A URL as libcurl's URL parser reads it: user, password, host and port, when it parses.
struct CurlReading {
  std::optional<std::string> scheme, user, password, host, port;
};

std::optional<CurlReading> curl_reading(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<CurlReading> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
      char* text = nullptr;
      std::optional<std::string> value;
      if (curl_url_get(u, which, &text, 0) == CURLUE_OK && text != nullptr) value = std::string(text);
      curl_free(text);
      return value;
    };
    out = CurlReading{part(CURLUPART_SCHEME), part(CURLUPART_USER), part(CURLUPART_PASSWORD), part(CURLUPART_HOST),
                      part(CURLUPART_PORT)};
  }
  curl_url_cleanup(u);
  return out;
}

// The texts libcurl and our own messages build around a proxy URL they could not use.
std::vector<std::string> texts_quoting(const std::string& proxy) {
  std::vector<std::string> texts = {"Unsupported proxy syntax in '" + proxy + "'",
                                    "Unsupported proxy syntax in 'http://" + proxy + "'",
                                    "Unsupported proxy scheme for '" + proxy + "'"};
  for (const std::string& form : {proxy, "http://" + proxy}) {
    if (auto read = curl_reading(form)) {
      texts.push_back("Could not resolve proxy: " + read->host.value_or(""));
      texts.push_back("Failed to connect to " + read->host.value_or("") + " port " + read->port.value_or("1080") +
                      " after 0 ms: Couldn't connect to server");
    }
  }
  return texts;
}

const char* kHostPorts[] = {"127.0.0.1:1", "127.0.0.1:99999", "proxy:1080/", "127.0.0.1:3128/?next=http://x",
                            "[::1", "[::1]:3128"};

}  // namespace

// Every generated shape: the quoted URL and every text built around it keep
// no marker word of the user name or the password, and keep the host.
TEST(ProxyUrlText, NoGeneratedShapeKeepsAnyPartOfItsUserInformation) {
  std::size_t tried = 0;
  for (const char* host_port : kHostPorts) {
    const std::string host = std::string(host_port).substr(0, std::string(host_port).find_first_of(":/", 3));
    for (const fixtures::ProxyUrlShape& shape : fixtures::proxy_url_shapes(host_port)) {
      ++tried;
      const std::string quoted = http_client::without_proxy_url_userinfo(shape.url);
      ASSERT_EQ(fixtures::secrets_in(quoted, shape), std::vector<std::string>{}) << shape.url << " -> " << quoted;
      EXPECT_NE(quoted.find(host), std::string::npos) << shape.url << " -> " << quoted;
      for (const std::string& text : texts_quoting(shape.url)) {
        const std::string shown = http_client::without_proxy_userinfo(text, {shape.url}, "FALLBACK");
        ASSERT_EQ(fixtures::secrets_in(shown, shape), std::vector<std::string>{}) << text << " -> " << shown;
      }
    }
  }
  EXPECT_GT(tried, 50000u);
}

// Random texts made of URL pieces and marker words: whatever libcurl (with or
// without a guessed "http://") or the proxy reading takes for user
// information is gone from the quoted form, the text after the last '@' stays,
// and a text without '@' is quoted unchanged.
TEST(ProxyUrlText, RandomTextsKeepNoUserInformationOfAnyReading) {
  std::mt19937 random(20261217);
  const std::vector<std::string> pieces = {"http", "HTTP", "socks5", "ftp", "://", ":", "/",  "//", "\\", "@",
                                           "@",    "?",    "#",      " ",   "%",   "%40", "[", "]",  "::1", ".",
                                           "1",    "h",    "p",      "+",   "-",   "\t",  ";", "~",  "80"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::vector<std::string> markers;  // each stands once in the text
    const int length = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) {
      if (random() % 4 == 0) {
        markers.push_back("mkq" + std::string(1, static_cast<char>('a' + markers.size())) + "z");
        text += markers.back();
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    const std::string quoted = http_client::without_proxy_url_userinfo(text);
    const std::string lower = unicode::ascii_lower(quoted);
    auto must_be_gone = [&](const std::optional<std::string>& userinfo, const char* reader) {
      if (!userinfo) return;
      for (const std::string& marker : markers) {
        if (userinfo->find(marker) != std::string::npos) {
          ASSERT_EQ(lower.find(marker), std::string::npos) << reader << " reads user information in " << text << " -> "
                                                           << quoted;
        }
      }
    };
    for (const std::string& form : {text, "http://" + text}) {
      if (auto read = curl_reading(form)) {
        must_be_gone(read->user, "libcurl");
        must_be_gone(read->password, "libcurl");
      }
    }
    must_be_gone(http_client::split_proxy_url(unicode::trim(text)).userinfo, "the proxy reading");
    const std::size_t last_at = text.rfind('@');
    if (last_at == std::string::npos) {
      ASSERT_EQ(quoted, text);
    } else {
      ASSERT_TRUE(quoted.ends_with(text.substr(last_at + 1))) << text << " -> " << quoted;
    }
  }
}

// A text libcurl wrote is shown with the proxy as quoted, or, when a piece of
// the user information would still stand in it, as the fallback.
TEST(ProxyUrlText, ClientTextsThroughTheRedaction) {
  const std::string proxy = "http:////alice:s3cret@127.0.0.1:1";
  EXPECT_EQ(http_client::without_proxy_userinfo("Unsupported proxy syntax in '" + proxy + "'", {proxy}, "F"),
            "Unsupported proxy syntax in 'http:////127.0.0.1:1'");
  EXPECT_EQ(http_client::without_proxy_userinfo("Could not resolve proxy: ALICE", {proxy}, "F"), "F");
  EXPECT_EQ(http_client::without_proxy_userinfo("Could not resolve proxy: alicex", {"http://al:pw@h"}, "F"),
            "Could not resolve proxy: alicex")
      << "a short piece counts only as a word of its own";
  EXPECT_EQ(http_client::without_proxy_userinfo("Could not resolve proxy: al", {"http://al:pw@h"}, "F"), "F");
  EXPECT_EQ(http_client::without_proxy_userinfo("Failed to connect to h port 1", {"http://h:1", ""}, "F"),
            "Failed to connect to h port 1");
}

namespace {

ProxySpec custom(const std::string& url) {
  ProxySpec p;
  p.mode = "custom";
  p.url = url;
  return p;
}

struct Reading {
  bool accepted = false;
  std::string user, password, host, port;
};

// How the HTTP requests read a proxy URL: the URL libcurl is handed, as
// libcurl reads it (it holds no user information), and the credentials it is
// handed beside it, as the wire carries them.
Reading http_reading(const std::string& url) {
  auto applied = http_engine::apply_proxy(http_client::Settings{}, custom(url), "target", nullptr);
  if (!applied) return {};
  auto read = curl_reading(applied->proxy.url);
  if (!read || unicode::ascii_lower(read->scheme.value_or("")) != "http") return {};
  EXPECT_FALSE(read->user) << applied->proxy.url;
  std::string host = read->host.value_or("");
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  return {true, applied->proxy.username.value_or(""), std::string(applied->proxy.password.view()),
          unicode::ascii_lower(host), read->port.value_or("")};
}

Reading ws_reading(const std::string& url) {
  auto egress = ws_engine::resolve_egress(custom(url), "target", false);
  if (!egress || !*egress) return {};
  const ws_engine::Egress& e = **egress;
  return {true, e.user.value_or(""), e.pass.value_or(""), unicode::ascii_lower(e.host), std::to_string(e.port)};
}

}  // namespace

// Both egresses read a proxy URL alike (user, password, host and written
// port), or both refuse it; the WebSocket dial also refuses a port text it
// cannot read where libcurl would take its default.
TEST(ProxyUrlReading, BothEgressesReadEveryGeneratedShapeAlikeOrRefuseIt) {
  for (const char* env : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(env);
  std::size_t accepted = 0;
  for (const char* host_port : {"127.0.0.1:1", "[::1]:3128", "proxy:3128/?next=http://x"}) {
    for (const fixtures::ProxyUrlShape& shape : fixtures::proxy_url_shapes(host_port)) {
      const Reading http = http_reading(shape.url);
      const Reading ws = ws_reading(shape.url);
      if (ws.accepted) {
        ASSERT_TRUE(http.accepted) << shape.url << " is read by the WebSocket dial only";
        // A URL that names no port gets each egress's own default (80 and 8080 for http).
        const auto read = http_client::read_proxy_url(unicode::trim(shape.url));
        const bool no_port = read && !read->port;
        EXPECT_EQ(std::tie(http.user, http.password, http.host), std::tie(ws.user, ws.password, ws.host)) << shape.url;
        EXPECT_EQ(no_port ? http.port + "/" + ws.port : http.port, no_port ? std::string("80/8080") : ws.port) << shape.url;
        ++accepted;
      } else if (http.accepted) {
        auto refused = ws_engine::resolve_egress(custom(shape.url), "target", false);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().display().ends_with("has an invalid port"))
            << shape.url << " is read by the HTTP requests only: " << refused.error().display();
      }
    }
  }
  EXPECT_GT(accepted, 100u) << "the plain shapes are read";
}

// A URL's user information, as a message quoting a redirect's target or a
// provider's address cuts it: what stands before the last '@' of the
// authority, which ends at the first '/', '?' or '#' after the scheme.
TEST(UrlText, UserInformationIsWhatStandsBeforeTheAuthoritysLastAt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1/@evil.example", "http://127.0.0.1/@evil.example"},
      {"https://discord.example/api/users/@me", "https://discord.example/api/users/@me"},
      {"http://h?next=u@evil.example", "http://h?next=u@evil.example"},
      {"http://h#@evil.example", "http://h#@evil.example"},
      {"http://u:p@h/x", "http://h/x"},
      {"http://a@b@h:8/x@y", "http://h:8/x@y"},
      {"https://u:p@h", "https://h"},
      {"u:p@h/x@y", "h/x@y"},
      {"http://h/x", "http://h/x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(http_client::without_userinfo(url), shown) << url;
}
