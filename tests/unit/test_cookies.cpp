#include <gtest/gtest.h>

#include <chrono>

#include "http/cookies.hpp"

using namespace qm_vaviz;
using cookies::CookieStore;

namespace {
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Jars in memory only: one response's Set-Cookie values, then the header for a URL.
std::string header(CookieStore& store, const std::string& url) { return store.header_for("j", url).value_or("<none>"); }
}  // namespace

TEST(CookieJars, SelectionByDomainPathAndSecurity) {
  CookieStore store(std::nullopt);
  ASSERT_TRUE(store.ingest("j", "https://d.example/",
                           {"host=1", "dom=2; Domain=.D.Example", "docs=3; Path=/docs", "slash=4; Path=/docs/",
                            "sec=5; Secure; Path=/"})
                  .ok());
  const std::pair<const char*, const char*> cases[] = {
      {"https://d.example/docs", "docs=3; host=1; dom=2; sec=5"},
      {"https://d.example/docs/x", "slash=4; docs=3; host=1; dom=2; sec=5"},
      {"https://d.example/docsx", "host=1; dom=2; sec=5"},
      {"https://a.d.example/docs", "dom=2"},
      {"http://d.example/docs", "docs=3; host=1; dom=2"},
      {"HTTPS://d.example/", "host=1; dom=2"},
      {"https://xd.example/docs", "<none>"},
      {"https://d.example?next=/docs/x", "host=1; dom=2; sec=5"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(header(store, url), expected) << url;
  EXPECT_FALSE(store.header_for("other", "https://d.example/").has_value());
  EXPECT_EQ(store.snapshot().count("other"), 0u);
}

TEST(CookieJars, IngestRules) {
  CookieStore store(std::nullopt);
  const std::string url = "https://h.example/a/b/c";
  ASSERT_TRUE(store.ingest("j", url, {"=x", "bare", "", "empty=", "eq=a=b; path=docs", "gone=1"}).ok());
  EXPECT_EQ(header(store, "https://h.example/a/b/c"), "empty=; eq=a=b; gone=1");
  const auto jar = store.snapshot()["j"];
  ASSERT_EQ(jar.size(), 3u);
  EXPECT_EQ(jar[1].path, "/a/b");  // "docs" is no path: the default path
  EXPECT_TRUE(jar[1].host_only);

  ASSERT_TRUE(store.ingest("j", url, {"gone=2; Max-Age=0", "eq=c; Path=/a/b", "other=1; Domain=elsewhere.example"}).ok());
  EXPECT_EQ(header(store, url), "empty=; eq=c");
  EXPECT_EQ(store.snapshot()["j"].back().value, "c");  // replaced and moved to the end

  ASSERT_TRUE(store.ingest("j", url,
                           {"m=1; Expires=Wed, 01 Jan 2003 00:00:00 GMT; Max-Age=60",
                            "n=1; Max-Age=+30", "p=1; Max-Age=3.5", "q=1; Max-Age=30; Max-Age",
                            "r=1; Max-Age=9223372036854775807", "s=1; Expires=01 Jan 2003 00:00:00 GMT"})
                  .ok());
  auto find = [&](const std::string& name) {
    for (const auto& c : store.snapshot()["j"]) {
      if (c.name == name) return c.expires;
    }
    return std::optional<std::int64_t>(-1);
  };
  EXPECT_NEAR(static_cast<double>(*find("m")), static_cast<double>(now() + 60), 2);
  EXPECT_NEAR(static_cast<double>(*find("n")), static_cast<double>(now() + 30), 2);
  EXPECT_FALSE(find("p").has_value());
  EXPECT_FALSE(find("q").has_value());
  EXPECT_EQ(*find("r"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(*find("s"), -1);  // expired on arrival: not stored
}

TEST(CookieJars, DatesAndDefaults) {
  EXPECT_EQ(cookies::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(cookies::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(cookies::days_from_civil(1969, 12, 31), -1);
  const std::pair<const char*, std::optional<std::int64_t>> dates[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"21 Oct 2015 07:28:00", 1445412480},
      {"21 oct 2015 07:28:00 GMT", std::nullopt},
      {"21-Oct-2015 07:28:00 GMT", std::nullopt},
      {"01 Jan 1970 25:61:99 GMT", 25 * 3600 + 61 * 60 + 99},
  };
  for (const auto& [text, expected] : dates) EXPECT_EQ(cookies::parse_expires(text), expected) << text;

  CookieStore store(std::nullopt);
  const std::pair<const char*, const char*> paths[] = {{"https://h/a/b/c", "/a/b"}, {"https://h/a", "/"}, {"https://h/", "/"}, {"https://h/a/b/", "/a/b"}};
  for (const auto& [url, path] : paths) {
    ASSERT_TRUE(store.ingest(url, url, {"k=v"}).ok());
    EXPECT_EQ(store.snapshot()[url].front().path, path) << url;
  }
}
