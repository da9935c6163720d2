// Single sign-on and browser step-up end to end: the fake server plays the
// browser's part, the callbacks arrive as deep links through the same routing
// a second launch uses, and the outcomes come back as events.

#include <gtest/gtest.h>

#include "account/auth.hpp"
#include "account/sso.hpp"
#include "account/stepup_handoff.hpp"
#include "account_harness.hpp"
#include "core/secret_store.hpp"
#include "schemes/oauth.hpp"
#include "shell/deep_links.hpp"

using namespace qm_vaviz;
using fixtures::Scripted;

namespace {

// Drives the sign-on and step-up flows through the harness's commands and checks the answers, the
// events and the stored token. A flow test issues a start command, takes the URL out of its
// answer, lets the fake server visit it and passes the resulting link to deliver; next_event then
// yields the outcome. The start has to come before its callback, because a callback is matched
// against what is pending. That pending state, the step-up generation counter and the replaceable
// clock belong to the sso and stepup_handoff namespaces, not to the harness.
std::string stored_token(const std::string& base) {
  auto entry = secret_store::get(base);
  if (!entry || !entry->has_value()) return "<none>";
  return Json::parse(std::string((*entry)->view()))["token"];
}

// The first element stands where a program path sits in an argument list; the link is the second,
// as when the desktop opens a URL with the app.
void deliver(const std::string& url) { deep_links::on_second_launch({"/usr/bin/qm-vaviz", url}); }

// The browser URL a start command answered.
std::string url_of(const std::string& answer) { return Json::parse(answer.substr(3)).get<std::string>(); }

// Freezes the time that sso sees until a test advances now. The installed function captures this
// object's address, so the destructor has to take it out again before the object is gone.
struct MovableClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  MovableClock() {
    sso::set_clock([this] { return now; });
  }
  ~MovableClock() { sso::set_clock(nullptr); }
};

}  // namespace

// Compares each parsed callback as a short label, so the table pins both the kind of result and,
// for an error, its code.
TEST(SsoCallbackParsing, Table) {
  const std::string h43(43, 'a');
  // A handle must have exactly 43 characters: 42, 44, or 42 plus "=" give nothing. The first
  // handle or error in the fragment decides, an unknown pair such as state=x is skipped, and a
  // piece without "=" before the handle voids the callback. A query or an upper-case scheme is
  // refused as well.
  const std::pair<std::string, std::string> cases[] = {
      {"plorvex-api://sso/callback#handle=" + h43, "handle"},
      {"plorvex-api://sso/callback/#handle=" + h43, "handle"},
      {"plorvex-api://sso/callback#handle=" + std::string(42, 'a'), "none"},
      {"plorvex-api://sso/callback#handle=" + std::string(44, 'a'), "none"},
      {"plorvex-api://sso/callback#handle=" + std::string(42, 'a') + "=", "none"},
      {"plorvex-api://sso/callback#error=access_denied", "error access_denied"},
      {"plorvex-api://sso/callback#error=Access_denied", "none"},
      {"plorvex-api://sso/callback#error=" + std::string(65, 'a'), "none"},
      {"plorvex-api://sso/callback#state=x&handle=" + h43, "handle"},
      {"plorvex-api://sso/callback#word&handle=" + h43, "none"},
      {"plorvex-api://sso/callback#&handle=" + h43, "none"},
      {"plorvex-api://sso/callback#error=denied&handle=" + h43, "error denied"},
      {"plorvex-api://sso/callback#handle=" + h43 + "&error=denied", "handle"},
      {"plorvex-api://sso/callback?x=1#handle=" + h43, "none"},
      {"PLORVEX-API://sso/callback#handle=" + h43, "none"},
      {"plorvex-api://sso/callback", "none"},
  };
  for (const auto& [url, expected] : cases) {
    auto parsed = sso::parse_callback(url);
    std::string got = "none";
    if (parsed && std::holds_alternative<sso::Handle>(*parsed)) got = "handle";
    if (parsed && std::holds_alternative<sso::Error>(*parsed)) got = "error " + std::get<sso::Error>(*parsed).code;
    EXPECT_EQ(got, expected) << url;
  }
  // The step-up parser is stricter than the sign-on one: the handle must be the whole fragment, so
  // a trailing &x=1 is refused, and there is no error form.
  const std::pair<std::string, bool> stepup[] = {
      {"plorvex-api://stepup/callback#handle=" + h43, true},
      {"plorvex-api://stepup/callback/#handle=" + h43, true},
      {"plorvex-api://stepup/callback#handle=" + h43 + "&x=1", false},
      {"plorvex-api://stepup/callback#error=denied", false},
      {"plorvex-api://stepup/callback?q#handle=" + h43, false},
      {"plorvex-api://stepup/callback#handle=" + std::string(44, 'a'), false},
  };
  for (const auto& [url, ok] : stepup) EXPECT_EQ(stepup_handoff::parse_callback(url).has_value(), ok) << url;
}

// Walks through discovery, start, browser visit and callback in the order a user meets them, then
// replays the callback.
TEST(SingleSignOn, CompletesThroughADeliveredDeepLink) {
  AccountHarness h;
  EXPECT_EQ(h.call("vaviz_sso_discover", R"({"email":"  Ada@Example.COM "})"),
            R"(ok {"org_slug":"example","providers":[{"id":"okta-main","slug":"okta","display_name":"Example SSO","protocol":"oidc"}]})");
  // The address was typed with spaces and capitals, so this shows that it is trimmed and
  // lower-cased before it goes to the server.
  EXPECT_EQ(h.server.requests_to("/auth/sso/discover").back().query, "email=ada@example.com");
  EXPECT_EQ(h.call("vaviz_signup_mode"), R"(ok "open")");

  const std::string answer = h.call("vaviz_sso_start", R"({"provider":"okta-main"})");
  ASSERT_EQ(answer.substr(0, 3), "ok ");
  const std::string url = url_of(answer);
  const std::string prefix = h.server.base() + "/auth/sso/okta-main/start?native=1&native_challenge=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // The challenge's value is not known here, so the total length stands in for it: the prefix, 43
  // characters of challenge, then the client parameter.
  EXPECT_EQ(url.size(), prefix.size() + 43 + std::string("&native_client=api").size());

  const std::string link = h.server.browser_visit(url);
  // Cached before the link is delivered, so that the sign-in has something to clear. The 3600
  // passed with it keeps plain expiry from explaining its absence later.
  ASSERT_TRUE(oauth::put_cached("earlier", "tok", 3600).ok());
  deliver(link);
  EXPECT_EQ(h.next_event("sso-result"), Json::parse(R"({"status":"ok","email":"ada@example.com","code":null})"));
  EXPECT_TRUE(h.call("vaviz_status").find(R"("signed_in_as":"ada@example.com")") != std::string::npos);
  EXPECT_FALSE(oauth::get_cached("earlier").has_value());  // tokens of whoever came before are forgotten

  // The same link again finds nothing pending: no event.
  const std::size_t events = h.events.size();
  deliver(link);
  // The predicate is never true, so the pump runs until its time limit and gives an unwanted event
  // the chance to arrive before the count is compared.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(h.events.size(), events);
}

// Every callback here follows a fresh start, because an earlier callback, a timeout or a cancel
// has used up the previous one.
TEST(SingleSignOn, ErrorsStaleCallbacksAndCancel) {
  AccountHarness h;
  MovableClock clock;
  const std::string h43(43, 'b');
  // The dot makes this id unusable. The next two calls fix the length limit: 129 characters are
  // refused and 128 are accepted.
  EXPECT_EQ(h.call("vaviz_sso_start", R"({"provider":"a.b"})"),
            "err http error: that identity provider id is not one this app can use");
  EXPECT_EQ(h.call("vaviz_sso_start", R"({"provider":")" + std::string(129, 'a') + "\"}"),
            "err http error: that identity provider id is not one this app can use");

  ASSERT_EQ(h.call("vaviz_sso_start", R"({"provider":")" + std::string(128, 'a') + "\"}").substr(0, 3), "ok ");
  deliver("plorvex-api://sso/callback#error=access_denied");
  EXPECT_EQ(h.next_event("sso-result"), Json::parse(R"({"status":"error","email":null,"code":"access_denied"})"));

  // A handle the server does not know: the exchange fails.
  ASSERT_EQ(h.call("vaviz_sso_start", R"({"provider":"okta-main"})").substr(0, 3), "ok ");
  deliver("plorvex-api://sso/callback#handle=" + h43);
  EXPECT_EQ(h.next_event("sso-result")["code"], "sso_exchange_failed");

  // The identity step fails: nothing is stored.
  const std::string url = url_of(h.call("vaviz_sso_start", R"({"provider":"okta-main"})"));
  // The exchange itself is left to succeed; only the request for the user's identity is answered
  // with 401. That separates this code from sso_exchange_failed above.
  h.server.script("GET", "/auth/me", Scripted{401, ""});
  deliver(h.server.browser_visit(url));
  EXPECT_EQ(h.next_event("sso-result")["code"], "sso_session_failed");
  EXPECT_EQ(stored_token(h.server.base()), "<none>");

  // 299 seconds is in time, 300 is too late and leaves nothing pending.
  ASSERT_EQ(h.call("vaviz_sso_start", R"({"provider":"okta-main"})").substr(0, 3), "ok ");
  clock.now += std::chrono::seconds(300);
  // Taken before the late callback, so the loop at the end of the test also covers whatever that
  // callback might have raised.
  const std::size_t before = h.events.size();
  deliver("plorvex-api://sso/callback#error=late");
  EXPECT_FALSE(sso::is_pending());
  ASSERT_EQ(h.call("vaviz_sso_start", R"({"provider":"okta-main"})").substr(0, 3), "ok ");
  // The new start took its time from the already advanced clock, so the 299 seconds count from
  // that start and not from the first one.
  clock.now += std::chrono::seconds(299);
  deliver("plorvex-api://sso/callback#error=in_time");
  EXPECT_EQ(h.next_event("sso-result")["code"], "in_time");

  ASSERT_EQ(h.call("vaviz_sso_start", R"({"provider":"okta-main"})").substr(0, 3), "ok ");
  EXPECT_EQ(h.call("vaviz_sso_cancel"), "ok null");
  deliver("plorvex-api://sso/callback#error=after_cancel");
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  // Looks at the events themselves instead of their number, since the in_time event was
  // legitimately added after the count was taken.
  for (std::size_t i = before; i < h.events.size(); ++i) {
    EXPECT_NE(h.events[i].second["code"], "late");
    EXPECT_NE(h.events[i].second["code"], "after_cancel");
  }
}

TEST(BrowserStepUp, AdoptsTheNewTokenAndReArmsOnlyWhenNothingChanged) {
  AccountHarness h;
  EXPECT_EQ(h.call("vaviz_step_up_browser_start"), "err session_expired: you are not signed in to Plorvex");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string first_token = stored_token(h.server.base());

  // Each start first cancels and then arms, and both steps raise the counter: from 7, two starts
  // lead to 11. An exchange still under way can thus tell that its hand-off has been replaced.
  const std::uint64_t generation = stepup_handoff::GENERATION.load();
  std::string url = url_of(h.call("vaviz_step_up_browser_start"));
  url = url_of(h.call("vaviz_step_up_browser_start"));
  EXPECT_EQ(stepup_handoff::GENERATION.load(), generation + 4);  // two cancels, two arms
  deliver(h.server.browser_visit(url));
  EXPECT_EQ(h.next_event("stepup-result"), Json::parse(R"({"status":"ok","code":null})"));
  EXPECT_NE(stored_token(h.server.base()), first_token);

  // A stale callback is refused by the server and puts the hand-off back, so
  // the genuine one still completes it.
  url = url_of(h.call("vaviz_step_up_browser_start"));
  deliver("plorvex-api://stepup/callback#handle=" + std::string(43, 'z'));
  ASSERT_TRUE(pump_until([] { return stepup_handoff::is_pending(); }));
  // Uses the URL from before the stale callback: the hand-off that came back is the same one, so
  // no new start is needed.
  deliver(h.server.browser_visit(url));
  EXPECT_EQ(h.next_event("stepup-result")["status"], "ok");

  // After a cancel the refused hand-off does not come back.
  url = url_of(h.call("vaviz_step_up_browser_start"));
  h.server.script("POST", "/auth/step-up/handoff/exchange", Scripted{400, R"({"error":"invalid_exchange"})", 300});
  deliver(h.server.browser_visit(url));
  // Comes after the link was delivered but before the exchange's answer is processed, which is the
  // case where putting the hand-off back would undo the user's cancel.
  EXPECT_EQ(h.call("vaviz_step_up_browser_cancel"), "ok null");
  // Waits out the full time so that the refusal can arrive; a check straight after the cancel
  // would pass even if the hand-off came back later.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(stepup_handoff::is_pending());

  // Other refusals and failures are reported.
  url = url_of(h.call("vaviz_step_up_browser_start"));
  // Also a 400, but with another error word than invalid_exchange, so the body and not the status
  // decides between putting the hand-off back and reporting a failure.
  h.server.script("POST", "/auth/step-up/handoff/exchange", Scripted{400, R"({"error":"expired"})"});
  deliver(h.server.browser_visit(url));
  EXPECT_EQ(h.next_event("stepup-result"), Json::parse(R"({"status":"error","code":"stepup_exchange_failed"})"));
  h.server.reset();
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");

  // Signed out while verifying: the new token is not stored.
  url = url_of(h.call("vaviz_step_up_browser_start"));
  // The start and the visit have to precede the sign-out, because a start without a session is
  // refused at once.
  const std::string link = h.server.browser_visit(url);
  const std::string token = stored_token(h.server.base());
  ASSERT_TRUE(auth::logout(h.server.base()).ok());  // as another sign-out would, without cancelling
  deliver(link);
  EXPECT_EQ(h.next_event("stepup-result"), Json::parse(R"({"status":"error","code":"stepup_session_changed"})"));
  EXPECT_EQ(stored_token(h.server.base()), "<none>");
}

// Pins the sentence shown for each server answer. A 429 uses the server's hint if the body has one
// and a fixed text otherwise; a 200 without a usable URL counts as a failure, whether or not its
// body is JSON.
TEST(BrowserStepUp, StartFailures) {
  AccountHarness h;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::pair<Scripted, const char*> cases[] = {
      {{401, ""}, "err session_expired: your Plorvex session expired while starting browser verification"},
      {{429, R"({"hint":"Wait a minute."})"}, "err http error: Wait a minute."},
      {{429, "busy"}, "err http error: too many step-up attempts; wait a few minutes and try again"},
      {{400, ""}, "err http error: This Plorvex server cannot verify this app in the browser yet. Use an authenticator code instead."},
      {{200, "{}"}, "err http error: The server returned no verification page to open."},
      {{200, "not json"}, "err http error: The server returned no verification page to open."},
      {{403, ""}, "err http error: Plorvex returned 403 Forbidden for the browser verification"},
  };
  for (const auto& [answer, expected] : cases) {
    h.server.script("POST", "/auth/step-up/handoff/start", answer);
    EXPECT_EQ(h.call("vaviz_step_up_browser_start"), expected) << answer.status << answer.body;
    // A failed start must leave nothing armed, or a later callback would be taken for a hand-off
    // that never reached the browser.
    EXPECT_FALSE(stepup_handoff::is_pending());
  }
}
