#include <gtest/gtest.h>

#include <malloc.h>

#include <thread>

#include "http/hosts.hpp"
#include "http/http_engine.hpp"
#include "platform/http_client.hpp"
#include "platform/unicode.hpp"
#include "character_locale.hpp"

using namespace qm_vaviz;
using http_engine::host_of;
using http_engine::is_private_host;

TEST(HostOf, Table) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://User:Pw@API.Example.COM:8443/x?y#z", "api.example.com"},
      {"http://[::1]:8080/", "::1"},
      {"http://[fe80::1", "fe80::1"},
      {"api.example.com", "api.example.com"},
      {"example.com:81/path", "example.com"},
      {"http:///path", std::nullopt},
      {"   ", std::nullopt},
      {"http://a@b@c.d/", "c.d"},
      {"http://h?q://x", "h"},
      {"ws://x://y", "x"},
      {"http://ÄB.de/", "Äb.de"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_of(c.url), c.host) << c.url;
}

TEST(IsPrivateHost, EdgeList) {
  for (const char* host : {"localhost", "a.localhost", "printer.local", ".lan", "x.internal", "nas.home.arpa", ".local",
                           "10.0.0.1", "127.0.0.1", "172.16.0.0", "172.31.255.255", "192.168.1.1", "169.254.1.1",
                           "100.64.0.0", "100.127.0.1", "0.0.0.0", "255.255.255.255", "::", "::1", "fd12::1",
                           "fc00::", "fe80::1", "febf::1", "::ffff:192.168.1.1", "::7f00:1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_private_host(host)) << host;
  }
  for (const char* host : {"LOCALHOST", "localhost.", "example.com", "172.32.0.1", "172.15.255.255", "100.63.255.255",
                           "100.128.0.1", "10.0.0.01", "127.1", "0.0.0.1", "fec0::1", "2001:db8::1", "::2",
                           "[::1]", "::1%lo", "1.2.3.4", "", "local", "mylan"}) {
    EXPECT_FALSE(is_private_host(host)) << host;
  }
}

TEST(GuardForms, EveryNotationOfAPrivateHostIsCaught) {
  struct Case {
    const char* url;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://localhost./", "localhost"},
      {"http://LOCALHOST/", "localhost"},
      {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "::1"},
      {"http://10.1.2.3/", "10.1.2.3"},
      {"http://nas.local/", "nas.local"},
      {"http:///10.0.0.1/", "10.0.0.1"},
      {"https://example.com/", std::nullopt},
      {"https://8.8.8.8/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(http_engine::private_target(c.url), c.refused) << c.url;
  EXPECT_EQ(http_engine::guard_message("10.1.2.3"),
            "blocked by SSRF policy: this collection was shared with you, so it may not target the private/internal "
            "host \"10.1.2.3\" (#465)");
}

// International names are tested as libcurl converts them (it drops invisible
// characters), and one that libcurl cannot convert is refused.
TEST(GuardForms, InternationalNamesAreTestedAsTheClientConvertsThem) {
  ScopedCharacterLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Case {
    const char* url;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {"http://169.254.169.254\u2064/latest/meta-data/", "169.254.169.254"},
      {"http://169.254.169.254%E2%81%A4/latest/meta-data/", "169.254.169.254"},
      {"http://127.0.0.1\u2064/", "127.0.0.1"},
      {"http://127.1\u2064/", "127.0.0.1"},
      {"http://localhost\u2064/", "localhost"},
      {"http://s\u3000.loca\u200Blhost/", "s .localhost"},
      {"http://printer.\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c/", "printer.local"},
      {"http://\xff\xfe.local/x", "\xff\xfe.local"},
      {"http://a\xef\xbf\xbd.example/", "a\xef\xbf\xbd.example"},  // U+FFFD: no conversion
      {"http://b\xc3\xbc" "cher.de/", std::nullopt},
      {"http://stra\xc3\x9f" "e.example/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(http_engine::private_target(c.url), c.refused) << c.url;
  // Where libcurl reads names as ASCII it converts none, so none passes.
  ScopedCharacterLocale ascii("C");
  EXPECT_EQ(http_engine::private_target("http://b\xc3\xbc" "cher.de/"), "b\xc3\xbc" "cher.de");
}

TEST(GuardForms, TheMessageIsValidUtf8WhateverTheHost) {
  EXPECT_EQ(http_engine::guard_message("\xff\xfe.local"),
            "blocked by SSRF policy: this collection was shared with you, so it may not target the private/internal "
            "host \"\xef\xbf\xbd\xef\xbf\xbd.local\" (#465)");
}

TEST(IsTextual, MediaTypes) {
  for (const char* type : {"", " ; x=1", "text/html", "application/problem+json", "image/svg+xml; charset=utf-8",
                           "TEXT/csv", "application/javascript", "application/x-www-form-urlencoded",
                           "application/graphql"}) {
    EXPECT_TRUE(http_engine::is_textual(type)) << type;
  }
  for (const char* type : {"application/octet-stream", "image/png", "application/graphql-response", "audio/ogg"}) {
    EXPECT_FALSE(http_engine::is_textual(type)) << type;
  }
}

TEST(Utf8, ValidPrefixAndLossyDecoding) {
  EXPECT_EQ(unicode::valid_utf8_prefix("ab\xc3"), 2u);
  EXPECT_EQ(unicode::valid_utf8_prefix(std::string("a\0b", 3)), 3u);
  EXPECT_EQ(unicode::valid_utf8_prefix("\xe2\x82\xac\xf0\x9f"), 3u);
  EXPECT_EQ(unicode::valid_utf8_prefix("\xed\xa0\x80"), 0u);  // a surrogate
  EXPECT_EQ(unicode::utf8_lossy("a\xc3(b"), "a\xef\xbf\xbd(b");
  EXPECT_EQ(unicode::utf8_lossy("\xf0\x9f\x98"), "\xef\xbf\xbd");
  EXPECT_EQ(unicode::utf8_lossy("\xff\xfe"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(unicode::utf8_lossy("ok \xe2\x82\xac"), "ok \xe2\x82\xac");
}

TEST(SharedClient, ConcurrentFirstCallersGetTheOneClient) {
  std::vector<std::thread> threads;
  std::vector<const http_client::Client*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = http_engine::shared_client().value().get(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* client : seen) EXPECT_EQ(client, seen[0]);
  const http_client::Settings& settings = seen[0]->settings();
  EXPECT_NE(settings.cookies, nullptr);
  EXPECT_EQ(settings.user_agent, http_engine::kUserAgent);
  EXPECT_EQ(settings.user_agent.size(), 134u);
  EXPECT_EQ(settings.redirect_limit, 10u);
  EXPECT_TRUE(settings.verify_tls && settings.decompress);
  EXPECT_EQ(settings.proxy.mode, http_client::ProxyChoice::Mode::Environment);
}

// A name libcurl refuses to convert leaves nothing behind: memory in use stays
// where it was however often the guard checks such a name.
TEST(GuardForms, ARefusedInternationalNameLeaksNothing) {
  ScopedCharacterLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const std::string refused = "a\xef\xbf\xbd.example";  // U+FFFD: libcurl converts it to nothing
  ASSERT_EQ(http_client::idn_to_ascii(refused), std::nullopt);
  const auto in_use = [] { return mallinfo2().uordblks; };
  for (int i = 0; i < 1000; ++i) (void)http_client::idn_to_ascii(refused);  // warm: caches and arenas settle
  const std::size_t before = in_use();
  for (int i = 0; i < 100000; ++i) (void)http_engine::private_target("http://" + refused + "/");
  const std::size_t after = in_use();
  // A leak of even a few bytes a check would have taken megabytes by now.
  EXPECT_LT(after, before + 256 * 1024) << "before " << before << ", after " << after;
}

// The proxy a custom setting gives: a URL without a port gets its scheme's default port, since
// libcurl itself would dial 1080 for every scheme.
TEST(ApplyProxy, APortlessProxyUsesItsSchemesDefaultPort) {
  const struct {
    const char* url;
    const char* used;
  } cases[] = {
      {"http://127.0.0.1:", "http://127.0.0.1:80"},
      {"http://proxy.test", "http://proxy.test:80"},
      {"https://proxy.test/", "https://proxy.test:443"},
      {"HTTPS://proxy.test", "https://proxy.test:443"},
      {"socks5://proxy.test", "socks5://proxy.test:1080"},
      {"socks4a://proxy.test", "socks4a://proxy.test:1080"},
      {"socks5h://proxy.test:9050", "socks5h://proxy.test:9050"},
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"  10.0.0.5:8080 ", "http://10.0.0.5:8080"},
      {"proxy.test", "http://proxy.test:80"},
      // The user information is handed beside the URL, decoded once.
      {"http://alice:p%40ss@proxy.test:3128", "http://proxy.test:3128"},
  };
  for (const auto& c : cases) {
    ProxySpec proxy;
    proxy.mode = "custom";
    proxy.url = c.url;
    auto applied = http_engine::apply_proxy({}, proxy, std::string("api.test"), nullptr);
    ASSERT_TRUE(applied.ok()) << c.url << ": " << applied.error().display();
    EXPECT_EQ(applied->proxy.mode, http_client::ProxyChoice::Mode::Fixed) << c.url;
    EXPECT_EQ(applied->proxy.url, c.used) << c.url;
  }
}
