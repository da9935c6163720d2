/*
 * Checks which URLs the navigation guard lets through and what a refusal leaves on stderr. The
 * decision runs a parsed URL through the allow rule, while the diagnostic reduces the URL to its
 * origin. The last two tests capture stderr around the calls, so they pin the exact lines written
 * and show that paths, queries and tokens stay out of them.
 */
#include <gtest/gtest.h>

#include "shell/nav_guard.hpp"

using namespace qm_vaviz;

TEST(NavGuard, AllowedTable) {
  // Matching is exact and case-sensitive: a query or fragment after about:blank is fine, but
  // about:BLANK, LOCALHOST, an explicit port or a longer host name is refused.
  const std::pair<const char*, bool> cases[] = {
      {"about:blank", true},
      {"about:blank#top", true},
      {"about:blank?x", true},
      {"about:srcdoc", true},
      {"about:config", false},
      {"about:BLANK", false},
      {"plorvex://localhost/", true},
      {"plorvex://localhost/index.html?x=1#frag", true},
      {"plorvex://localhost:8080/", false},
      {"plorvex://LOCALHOST/", false},
      {"plorvex://localhost.evil/", false},
      {"plorvex://evil/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:5175/", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(nav_guard::allowed(nav_guard::parse(url)), allowed) << url;
}

TEST(NavGuard, OriginInTheDiagnostic) {
  // The scheme's default port is dropped (443 for https) while 8443 stays, and user information is
  // cut. A blob URL takes the origin of the URL inside it; schemes without a host-based origin
  // give "null".
  const std::pair<const char*, const char*> cases[] = {
      {"https://evil.example/secret/path?q=1#f", "https://evil.example"},
      {"https://evil.example:8443/x", "https://evil.example:8443"},
      {"https://evil.example:443/x", "https://evil.example"},
      {"http://user:pw@127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"ws://[::1]:9000/", "ws://[::1]:9000"},
      {"data:text/html,hi", "null"},
      {"file:///etc/passwd", "null"},
      {"blob:https://a.example/uuid", "https://a.example"},
      {"blob:null/uuid", "null"},
      {"plorvex://evil/", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(nav_guard::origin_of(url), origin) << url;
}

TEST(NavGuard, RefusalWritesOneLine) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(nav_guard::check_navigation("https://evil.example:8443/path?token=abc"));
  // Made inside the capture, so the single expected line also proves that an allowed navigation
  // writes nothing.
  EXPECT_TRUE(nav_guard::check_navigation("plorvex://localhost/index.html"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qm-vaviz: refused navigation to https://evil.example:8443\n");
}

// What the window refuses by itself is reported the same way: the origin, never the path or query.
TEST(NavGuard, WindowRefusalsWriteTheOriginOnly) {
  testing::internal::CaptureStderr();
  // The reporters don't decide anything: this URL would pass the guard, yet it is reported, and as
  // null because its scheme has no origin to quote.
  nav_guard::report_refused_navigation("plorvex://localhost/index.html?again");
  nav_guard::report_refused_download("http://127.0.0.1:5000/report.txt?token=abc");
  nav_guard::report_refused_download("data:application/octet-stream;base64,ZXZpbA==");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qm-vaviz: refused navigation to null\n"
            "qm-vaviz: refused download of http://127.0.0.1:5000\n"
            "qm-vaviz: refused download of null\n");
}
