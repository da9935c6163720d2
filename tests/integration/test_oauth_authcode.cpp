// The authorization-code grant end to end: a stand-in xdg-open first on PATH
// plays the browser (it follows the authorization URL to the loopback
// callback), the fake authorization server checks PKCE, state and redirect.

#include <gtest/gtest.h>

#include "ports.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "account_harness.hpp"
#include "fake_oauth.hpp"
#include "platform/runtime.hpp"
#include "schemes/oauth.hpp"

using namespace qm_vaviz;

namespace {

// A folder with an xdg-open that runs `script` and comes first on PATH.
struct StandInBrowser {
  TempDataHome dir;
  std::string old_path = ::getenv("PATH");
  explicit StandInBrowser(const std::string& script) {
    const auto program = dir.root / "xdg-open";
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir.root.string() + ":" + old_path).c_str(), 1);
  }
  ~StandInBrowser() { ::setenv("PATH", old_path.c_str(), 1); }
};

// Follows the authorization redirect to the loopback callback.
const char* kFollow = R"(loc=$(curl -s -o /dev/null -w '%{redirect_url}' "$1"); curl -s "$loc" > /dev/null)";

std::string spec(const fixtures::FakeOauth& idp, const std::string& extra = "") {
  return R"({"spec":{"auth_url":")" + idp.url("/authorize") + R"(","token_url":")" + idp.url("/token") +
         R"(","client_id":"client-1")" + extra + "}}";
}


}  // namespace

TEST(OauthAuthorizationCode, CompletesThroughTheBrowserAndCachesTheToken) {
  AccountHarness h;
  fixtures::FakeOauth idp;
  StandInBrowser browser(kFollow);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  idp.client_secret = "cs";
  h.server.set_secret("idp", "secret", "cs");
  EXPECT_EQ(h.call("vaviz_oauth_authorize", spec(idp, R"(,"client_secret":{"credential_id":"idp","field":"secret"})")),
            R"(ok {"from_cache":false,"expires_in":3570,"token_endpoint_status":200})");
  const std::string form = idp.token_requests().back().body;
  EXPECT_EQ(form.substr(0, 40), "grant_type=authorization_code&code=code-");
  EXPECT_NE(form.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_NE(form.find("&client_secret=cs"), std::string::npos);
  EXPECT_EQ(h.server.purposes().back().rfind("vaviz oauth2 authorization_code to 127.0.0.1:", 0), 0u);

  // A public client sends five fields and asks the vault nothing.
  const std::size_t resolutions = h.server.purposes().size();
  idp.reply = R"({"access_token":"at","expires_in":20})";
  EXPECT_EQ(h.call("vaviz_oauth_authorize", spec(idp)), R"(ok {"from_cache":false,"expires_in":1,"token_endpoint_status":200})");
  EXPECT_EQ(h.server.purposes().size(), resolutions);
  EXPECT_EQ(idp.token_requests().back().body.find("client_secret"), std::string::npos);
}

TEST(OauthAuthorizationCode, CallbackFailures) {
  AccountHarness h;
  fixtures::FakeOauth idp;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  {
    // The browser returns with a foreign state.
    StandInBrowser browser(R"(redirect=$(echo "$1" | sed 's/.*redirect_uri=\([^&]*\).*/\1/' | sed 's/%3A/:/g; s/%2F/\//g'); curl -s "$redirect?code=c1&state=forged" > /dev/null)");
    EXPECT_EQ(h.call("vaviz_oauth_authorize", spec(idp)),
              "err oauth2 error: state mismatch on the OAuth callback (possible CSRF)");
    EXPECT_TRUE(idp.token_requests().empty());
  }
  {
    // The authorization server refused: no code.
    StandInBrowser browser(R"(redirect=$(echo "$1" | sed 's/.*redirect_uri=\([^&]*\).*/\1/' | sed 's/%3A/:/g; s/%2F/\//g'); curl -s "$redirect?error=access_denied" > /dev/null)");
    EXPECT_EQ(h.call("vaviz_oauth_authorize", spec(idp)), "err oauth2 error: no authorization code in the callback");
  }
  EXPECT_EQ(h.call("vaviz_oauth_authorize", R"({"spec":{"auth_url":"file:///etc/passwd","token_url":"https://t","client_id":"c"}})"),
            "err oauth2 error: only http and https authorization addresses are opened in the browser");
}

TEST(OauthCallbackWait, OtherConnectionsDoNotEndItAndTheDeadlineDoes) {
  // A probe on another path gets an error page and the wait goes on.
  auto [fd, port] = fixtures::loopback_listener();
  std::thread peer([port = port] {
    std::system(("curl -s http://127.0.0.1:" + std::to_string(port) + "/favicon.ico > /dev/null; curl -s 'http://127.0.0.1:" +
                 std::to_string(port) + "/callback?state=s&code=a+b%2B%zz%4' > /dev/null")
                    .c_str());
  });
  auto got = oauth::wait_for_callback(fd, 20);
  peer.join();
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->first, "a b+%zz%4");
  EXPECT_EQ(got->second, "s");

  // The deadline, with the clock moved past it.
  auto [fd2, port2] = fixtures::loopback_listener();
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  oauth::set_callback_clock([&] { return start + std::chrono::seconds(calls++ == 0 ? 0 : 181); });
  auto timed_out = oauth::wait_for_callback(fd2, 180);
  oauth::set_callback_clock(nullptr);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().display(), "oauth2 error: timed out waiting for authorization (3 min)");
  (void)port2;
}

TEST(OauthUrlCoding, Table) {
  EXPECT_EQ(oauth::urlencode(" a b "), "%20a%20b%20");
  EXPECT_EQ(oauth::urlencode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  EXPECT_EQ(oauth::urldecode("a+b%2B"), "a b+");
  EXPECT_EQ(oauth::urldecode("%zz%4"), "%zz%4");
  EXPECT_EQ(oauth::urldecode("%ff"), "\xEF\xBF\xBD");
}

// The grant waits for the browser inside its own task, so it completes even
// when every other worker of the pool is busy.
TEST(OauthAuthorizationCode, CompletesWhileThePoolIsOtherwiseFull) {
  AccountHarness h;
  fixtures::FakeOauth idp;
  StandInBrowser browser(kFollow);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  std::size_t busy = 0;
  const std::size_t others = runtime::worker_cap() - 1;
  for (std::size_t i = 0; i < others; ++i) {
    runtime::spawn([&] {
      std::unique_lock guard(lock);
      ++busy;
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
      --busy;
      changed.notify_all();
    });
  }
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return busy == others; }));
  }
  const std::string answer = h.call("vaviz_oauth_authorize", spec(idp));
  {
    std::unique_lock guard(lock);
    open = true;
    changed.notify_all();
    changed.wait(guard, [&] { return busy == 0; });
  }
  EXPECT_EQ(answer, R"(ok {"from_cache":false,"expires_in":3570,"token_endpoint_status":200})");
}

// Authorizing a request that guards private hosts: a private token endpoint
// is refused before the browser opens, so no code and no secret go there.
TEST(OauthAuthorizationCode, AGuardedRequestsPrivateTokenEndpointIsRefusedFirst) {
  AccountHarness h;
  fixtures::FakeOauth idp;
  const auto opened = std::filesystem::temp_directory_path() / ("qm-vaviz-browser-opened-" + std::to_string(::getpid()));
  std::filesystem::remove(opened);
  StandInBrowser browser("touch '" + opened.string() + "'");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("idp", "secret", "cs");
  const std::string guarded = R"({"guard_private_hosts":true,)" +
                              spec(idp, R"(,"client_secret":{"credential_id":"idp","field":"secret"})").substr(1);
  EXPECT_EQ(h.call("vaviz_oauth_authorize", guarded),
            "err http error: blocked by SSRF policy: this collection was shared with you, so it may not target the "
            "private/internal host \"127.0.0.1\" (#465)");
  EXPECT_FALSE(std::filesystem::exists(opened)) << "the browser was opened";
  std::filesystem::remove(opened);
  EXPECT_TRUE(idp.token_requests().empty());
  EXPECT_TRUE(h.server.purposes().empty());
}
