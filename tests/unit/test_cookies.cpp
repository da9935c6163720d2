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
  EXPECT_EQ(store.snapshot()["j"][1].value, "c");  // replaced where it stood: it keeps its creation order

  ASSERT_TRUE(store.ingest("j", url,
                           {"m=1; Expires=Wed, 01 Jan 2003 00:00:00 GMT; Max-Age=60",
                            "n=1; Max-Age=+30", "p=1; Max-Age=3.5", "q=1; Max-Age=30; Max-Age",
                            "r=1; Max-Age=9223372036854775807", "s=1; Expires=01 Jan 2003 00:00:00 GMT"})
                  .ok());
  auto find = [&](const std::string& name) {
    const auto jars = store.snapshot();  // kept: a loop over a temporary's member outlives it
    for (const auto& c : jars.at("j")) {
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

// RFC 6265 5.4: longer paths first, then earlier creation first; a replaced
// cookie keeps the creation time of the one it replaces.
TEST(CookieJars, HeaderOrderIsPathLengthThenCreation) {
  struct Case {
    std::vector<std::vector<std::string>> responses;  // Set-Cookie values, one response after another
    const char* expected;
  };
  const Case cases[] = {
      {{{"foo1=bar1", "foo2=bar2"}}, "foo1=bar1; foo2=bar2"},
      {{{"foo1=bar1"}, {"foo2=bar2"}, {"foo3=bar3"}}, "foo1=bar1; foo2=bar2; foo3=bar3"},
      {{{"a=1", "b=2", "c=3"}, {"a=changed"}}, "a=changed; b=2; c=3"},
      {{{"a=1", "b=2"}, {"a=; Max-Age=0"}, {"a=again"}}, "b=2; a=again"},
      {{{"root=1; Path=/", "deep=2; Path=/a/b", "mid=3; Path=/a", "root2=4; Path=/"}}, "deep=2; mid=3; root=1; root2=4"},
      {{{"zeta=1; Domain=d.example"}, {"alpha=2"}}, "zeta=1; alpha=2"},
  };
  for (const Case& c : cases) {
    CookieStore store(std::nullopt);
    for (const auto& values : c.responses) ASSERT_TRUE(store.ingest("j", "https://d.example/a/b/c", values).ok());
    EXPECT_EQ(header(store, "https://d.example/a/b/c"), c.expected) << c.expected;
  }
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

TEST(CookieJars, DateArithmeticSaturatesAtSixtyFourBits) {
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  struct Civil {
    std::int64_t year;
    std::uint64_t month, day;
    std::int64_t days;
  };
  const Civil civil[] = {
      {1, 1, 1, -719162},
      {1970 + 4'000'000'000'000'000, 1, 1, 1'460'970'000'000'000'000},  // 10^13 cycles of 400 years
      {1970 - 4'000'000'000'000'000, 1, 1, -1'460'970'000'000'000'000},
      {earliest, 1, 1, earliest},
      {earliest, 3, 1, earliest},
      {latest, 12, 31, latest},
      {1970, 1, std::numeric_limits<std::uint64_t>::max(), latest},
  };
  for (const auto& c : civil) {
    EXPECT_EQ(cookies::days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
  }

  const std::pair<const char*, std::optional<std::int64_t>> dates[] = {
      {"01 Jan -9223372036854775808 00:00:00 GMT", earliest},
      {"31 Dec 9223372036854775807 23:59:59 GMT", latest},
      {"-9223372036854775808 Jan 1970 00:00:00 GMT", earliest},
      {"9223372036854775807 Jan 1970 00:00:00 GMT", latest},
      {"01 Jan 1970 -9223372036854775808:00:00 GMT", earliest},
      {"01 Jan 1970 00:00:9223372036854775807 GMT", latest},
      // Only the result saturates: a day and an hour far beyond the limits cancel.
      {"200000000000000 Jan 1970 -4799999999999976:00:05 GMT", 5},
      // Numbers that do not fit in 64 bits do not read.
      {"01 Jan -99999999999999999999 00:00:00 GMT", std::nullopt},
      {"99999999999999999999 Jan 1970 00:00:00 GMT", std::nullopt},
  };
  for (const auto& [text, expected] : dates) EXPECT_EQ(cookies::parse_expires(text), expected) << text;
}

TEST(CookieJars, MaxAgeBeyondSixtyFourBitsIsNoMaxAge) {
  struct Case {
    const char* set_cookie;
    bool kept;
    std::optional<std::int64_t> expires;  // when kept
  };
  const Case cases[] = {
      {"a=1; Max-Age=99999999999999999999", true, std::nullopt},
      {"b=1; Max-Age=-99999999999999999999", true, std::nullopt},
      {"c=1; Max-Age=60; Max-Age=99999999999999999999", true, std::nullopt},
      {"d=1; Expires=Fri, 01 Jan 9999 00:00:00 GMT; Max-Age=99999999999999999999", true, 253370764800},
      {"e=1; Max-Age=9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"f=1; Max-Age=-9223372036854775808", false, std::nullopt},
  };
  for (const Case& c : cases) {
    CookieStore store(std::nullopt);
    ASSERT_TRUE(store.ingest("j", "https://h.example/", {c.set_cookie}).ok());
    const auto jar = store.snapshot()["j"];
    ASSERT_EQ(jar.size(), c.kept ? 1u : 0u) << c.set_cookie;
    if (c.kept) {
      EXPECT_EQ(jar[0].expires, c.expires) << c.set_cookie;
    }
  }
}
