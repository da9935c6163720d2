// Sign-in, session, account queries and step-up against the fake Quillmarn
// server and the real keyring of the test session.

#include <gtest/gtest.h>

#include "account/auth.hpp"
#include "account/sso.hpp"
#include "account/stepup_handoff.hpp"
#include "account_harness.hpp"
#include "core/secret_store.hpp"

using namespace qm_vaviz;
using fixtures::Scripted;

namespace {
// rfind starting at 0 can match only at the very beginning, so the text is never scanned; an empty
// prefix matches everything.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string stored_session(const std::string& base) {
  auto entry = secret_store::get(base);
  return entry && entry->has_value() ? std::string((*entry)->view()) : "<none>";
}
}  // namespace

TEST(Login, OutcomesAndTheirTexts) {
  AccountHarness h;
  const std::string creds = R"({"email":"ada@example.com","password":"correct horse battery"})";
  struct Case {
    const char* status_body;  // scripted answer, or null for the fake's own behaviour
    int status;
    const char* answer;
  };
  // A 403 is told apart by its body: only the exact code factor_unapproved gets its own error,
  // with the hint or an empty text behind it, while another letter case, another code or a body
  // that is no JSON falls back to the status line. Among the 200 answers, user {} fails decoding
  // but user null decodes and is missed afterwards, and mfa_required wins over a token and user
  // sent along with it.
  const Case cases[] = {
      {nullptr, 0, R"(ok {"status":"ok","email":"ada@example.com","mfa_token":null,"mfa_methods":null})"},
      {R"({"error":"nope"})", 401, "err http error: Invalid email or password."},
      {R"({"error":"factor_unapproved","hint":"Approve this device first."})", 403,
       "err factor_unapproved: Approve this device first."},
      {R"({"error":"factor_unapproved"})", 403, "err factor_unapproved: "},
      {R"({"error":"Factor_Unapproved"})", 403, "err http error: Plorvex returned 403 Forbidden for /auth/login"},
      {"not json", 403, "err http error: Plorvex returned 403 Forbidden for /auth/login"},
      {R"({"error":"step_up_required"})", 403, "err http error: Plorvex returned 403 Forbidden for /auth/login"},
      {"", 599, "err http error: Plorvex returned 599 <unknown status code> for /auth/login"},
      {"", 200, "err http error: error decoding response body"},
      {R"({"token":"t","user":{}})", 200, "err http error: error decoding response body"},
      {R"({"token":"t","user":null})", 200, "err http error: no user in response"},
      {R"({})", 200, "err http error: no token in response"},
      {R"({"mfa_required":true,"token":"t","user":{"id":"u","email":"e"}})", 200,
       R"(ok {"status":"mfa_required","email":null,"mfa_token":null,"mfa_methods":null})"},
  };
  for (const Case& c : cases) {
    h.server.reset();
    // With a null status_body nothing is scripted and c.status goes unused, so the fake's own
    // login check answers the good credentials.
    if (c.status_body != nullptr) h.server.script("POST", "/auth/login", Scripted{c.status, c.status_body});
    EXPECT_EQ(h.call("vaviz_login", creds), c.answer) << c.status << " " << (c.status_body ? c.status_body : "");
  }
  // The request as the server received it: no token, the body's keys sorted.
  const auto sent = h.server.requests_to("/auth/login");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().body, creds);
  EXPECT_EQ(sent.back().content_type, "application/json");
  EXPECT_EQ(sent.back().authorization, "");
  EXPECT_EQ(h.call("vaviz_login", R"({"email":"ada@example.com"})"),
            "err invalid args `password` for command `vaviz_login`: command vaviz_login missing required key password");
}

TEST(Login, SessionIsStoredPerBaseAndSurvivesInTheKeyringOnly) {
  AccountHarness h;
  EXPECT_TRUE(starts_with(h.call("vaviz_status"), R"(ok {"name":"qm-vaviz","version":"1.1.6","enabled":true,"signed)")) << h.call("vaviz_status");
  EXPECT_NE(h.call("vaviz_status").find(R"("signed_in_as":null)"), std::string::npos);
  ASSERT_TRUE(starts_with(h.sign_in(), R"(ok {"status":"ok","e)"));
  // The token differs from one sign-in to the next, so the entry is checked in two pieces: its
  // beginning up to the token and everything behind it, which also fixes the key order token,
  // email, user_id, base.
  const std::string stored = stored_session(h.server.base());
  EXPECT_TRUE(starts_with(stored, R"({"token":")"));
  EXPECT_NE(stored.find(R"(","email":"ada@example.com","user_id":"u-1","base":")" + h.server.base() + R"("})"),
            std::string::npos);
  EXPECT_NE(h.call("vaviz_status").find(R"("signed_in_as":"ada@example.com")"), std::string::npos);
  EXPECT_EQ(h.call("vaviz_logout"), "ok null");
  EXPECT_EQ(stored_session(h.server.base()), "<none>");
  EXPECT_EQ(h.call("vaviz_logout"), "ok null");  // already signed out
}

TEST(Login, MultiFactorTicketAndCode) {
  AccountHarness h;
  fixtures::FakeUser user;
  user.mfa = true;
  h.server.set_user(user);
  const std::string first = h.sign_in();
  EXPECT_TRUE(starts_with(first, R"(ok {"status":"mfa_required","email":null,"mfa_token":"mfa-)")) << first;
  // call puts "ok " before the JSON, so dropping three characters leaves text that parses.
  const std::string ticket = Json::parse(first.substr(3))["mfa_token"];
  // A wrong code is the code's refusal, not the password's.
  EXPECT_EQ(h.call("vaviz_login_mfa", R"({"mfaToken":")" + ticket + R"(","code":"000000"})"),
            "err http error: That code was not accepted. Enter the current code from your authenticator app, or a "
            "backup code.");
  const std::string again = Json::parse(h.sign_in().substr(3))["mfa_token"];
  EXPECT_EQ(h.call("vaviz_login_mfa", R"({"mfaToken":")" + again + R"(","code":"123456"})"),
            R"(ok {"status":"ok","email":"ada@example.com","mfa_token":null,"mfa_methods":null})");
  // The page's argument is mfaToken, but the server gets mfa_token, and the keys arrive sorted,
  // code first.
  EXPECT_EQ(h.server.requests_to("/auth/login/mfa").back().body, R"({"code":"123456","mfa_token":")" + again + "\"}");
}

TEST(Login, UnreachableServerNamesTheBaseAsGiven) {
  AccountHarness h;
  const int port = h.port;
  h.server.stop();
  // Calls auth::login directly, since the trailing slash has to reach it: the message must show
  // the base with that slash, not a tidied form.
  const auto answer = auth::login("http://127.0.0.1:" + std::to_string(port) + "/", "a", "b");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display(),
            "http error: Can't reach Plorvex at http://127.0.0.1:" + std::to_string(port) + "/ \u2014 is the server running?");
}

TEST(Login, CredentialsNeverGoToAPlainHttpServerElsewhere) {
  // No server is needed: the answer must be the refusal, not a failed connection, which would read
  // "Can't reach".
  const auto answer = auth::login("http://vault.example.com", "a", "b");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(starts_with(answer.error().display(), "http error: refusing to contact http://vault.example.com"));
}

TEST(AccountQueries, NullsErrorsAndAnswers) {
  AccountHarness h;
  // Without a session.
  EXPECT_EQ(h.call("vaviz_user_theme"), "ok null");
  // Signed out, the theme and the step-up state come back as null with ok, while the factors query
  // fails with session_expired; the 401 rows further down show the same split for a session the
  // server rejects.
  EXPECT_EQ(h.call("vaviz_step_up_state"), "ok null");
  EXPECT_EQ(h.call("vaviz_step_up_factors"), "err session_expired: you are not signed in to Plorvex");
  EXPECT_EQ(h.call("vaviz_api_health"), R"(ok {"base":")" + h.server.base() + R"(","reachable":true})");

  ASSERT_TRUE(starts_with(h.sign_in(), R"(ok {"status":"ok","e)"));
  EXPECT_EQ(h.call("vaviz_user_theme"), R"(ok "midnight")");
  EXPECT_EQ(h.call("vaviz_step_up_state"), "ok false");
  EXPECT_EQ(h.call("vaviz_step_up_factors"), R"(ok {"totp":true})");

  struct Case {
    const char* method;
    const char* path;
    Scripted answer;
    const char* command;
    const char* expected;
  };
  // Step-up state has three results: a boolean is passed on, a user object without the field
  // counts as false, and a null user, a non-boolean such as "yes" or a 401 gives null. For the
  // factors a 401 means an expired session, but a 403 stays a plain http error even with
  // step_up_required in its body. A null expected text marks the health rows, whose answer holds
  // the run's port.
  const Case cases[] = {
      {"GET", "/auth/me", {401, ""}, "vaviz_user_theme", "ok null"},
      {"GET", "/auth/me", {200, R"({"user":{"theme":null}})"}, "vaviz_user_theme", "ok null"},
      {"GET", "/auth/me", {200, R"({"user":{}})"}, "vaviz_step_up_state", "ok false"},
      {"GET", "/auth/me", {200, R"({"user":{"step_up_required":true}})"}, "vaviz_step_up_state", "ok true"},
      {"GET", "/auth/me", {200, R"({"user":null})"}, "vaviz_step_up_state", "ok null"},
      {"GET", "/auth/me", {200, R"({"user":{"step_up_required":"yes"}})"}, "vaviz_step_up_state", "ok null"},
      {"GET", "/auth/me", {401, ""}, "vaviz_step_up_state", "ok null"},
      {"GET", "/auth/mfa", {200, R"({"methods":{}})"}, "vaviz_step_up_factors", R"(ok {"totp":false})"},
      {"GET", "/auth/mfa", {401, ""}, "vaviz_step_up_factors",
       "err session_expired: your Plorvex session expired while reading your sign-in methods"},
      {"GET", "/auth/mfa", {403, R"({"error":"step_up_required"})"}, "vaviz_step_up_factors",
       "err http error: Plorvex returned 403 Forbidden for /auth/mfa"},
      {"GET", "/readyz", {204, ""}, "vaviz_api_health", nullptr},
      {"GET", "/readyz", {503, "down"}, "vaviz_api_health", nullptr},
  };
  for (const Case& c : cases) {
    h.server.script(c.method, c.path, c.answer);
    const std::string got = h.call(c.command);
    if (c.expected != nullptr) {
      EXPECT_EQ(got, c.expected) << c.command << " " << c.answer.status << " " << c.answer.body;
    } else {
      // 204 gives true and 503 gives false: a failing server is reported inside an ok answer, not
      // as an err.
      const bool up = c.answer.status < 300;
      EXPECT_EQ(got, std::string(R"(ok {"base":")") + h.server.base() + R"(","reachable":)" + (up ? "true" : "false") + "}");
    }
  }
  EXPECT_TRUE(starts_with(h.server.requests_to("/auth/mfa").back().authorization, "Bearer tok-"));
}

TEST(StepUpTotp, OutcomesAndTheNewToken) {
  AccountHarness h;
  ASSERT_TRUE(starts_with(h.sign_in(), R"(ok {"status":"ok","e)"));
  const std::string before = stored_session(h.server.base());
  // Inside the raw string \n stays a JSON escape, so the command gets a blank, 999999 and a line
  // feed; the request body checked next shows both trimmed away.
  EXPECT_EQ(h.call("vaviz_step_up_totp", R"({"code":" 999999\n"})"),
            R"(ok {"status":"invalid_code","hint":"Check the clock of your device."})");
  EXPECT_EQ(h.server.requests_to("/auth/step-up/totp").back().body, R"({"code":"999999"})");
  // A refused code must leave the entry byte for byte as it was, the old token included.
  EXPECT_EQ(stored_session(h.server.base()), before);

  EXPECT_EQ(h.call("vaviz_step_up_totp", R"({"code":"123456"})"), R"(ok {"status":"ok","hint":null})");
  const std::string after = stored_session(h.server.base());
  EXPECT_NE(after, before);
  EXPECT_EQ(Json::parse(after)["email"], "ada@example.com");

  // The 429 and the 500 become an ok answer whose status is http_ and the number, and the hint is
  // null when the body is not JSON. A 200 without a token is an error whether its body parses or
  // not.
  const std::pair<Scripted, const char*> scripted[] = {
      {{429, R"({"hint":"Slow down."})"}, R"(ok {"status":"http_429","hint":"Slow down."})"},
      {{500, "<html>oops</html>"}, R"(ok {"status":"http_500","hint":null})"},
      {{401, ""}, "err session_expired: your Plorvex session expired while verifying your code"},
      {{200, R"({"error":"x"})"}, "err http error: no token in response"},
      {{200, "not json"}, "err http error: no token in response"},
  };
  for (const auto& [answer, expected] : scripted) {
    h.server.script("POST", "/auth/step-up/totp", answer);
    EXPECT_EQ(h.call("vaviz_step_up_totp", R"({"code":"1"})"), expected) << answer.status;
  }
  EXPECT_EQ(stored_session(h.server.base()), after);
}

TEST(ServerAddress, SetApiBaseRules) {
  // Declared before everything else so that it is destroyed last; the accepted address is written
  // to the settings file, which the test reads back.
  TempDataHome home;
  // The lookup answers nullopt for every variable, so no base is fixed and the default serves
  // until the command changes it.
  Config free = Config::from([](const char*) { return std::nullopt; }, "https://default.example");
  commands::Shell shell{free};
  auto call = [&](const std::string& args) {
    std::optional<commands::Reply> reply;
    // The reply is read as soon as dispatch returns, without pumping the main loop, so this helper
    // suits only a command that answers within the call. One that answers later needs
    // AccountHarness::call, which waits.
    commands::dispatch(commands::table(), shell, "vaviz_set_api_base", Json::parse(args),
                       [&](commands::Reply r) { reply = std::move(r); });
    return (reply->ok ? "ok " : "err ") + reply->text;
  };
  EXPECT_EQ(call(R"({"base":"  /  "})"), "err Enter the address of your Plorvex server.");
  EXPECT_EQ(call(R"({"base":"http://vault.example.com"})"),
            "err The server address must start with https:// (plain http is allowed only for a server on this machine).");
  EXPECT_EQ(free.base(), "https://default.example");
  EXPECT_EQ(call(R"({"base":" vault.corp.example// "})"), R"(ok "https://vault.corp.example")");
  EXPECT_EQ(free.base(), "https://vault.corp.example");
  EXPECT_EQ(settings::read_file()->vault_api_base, "https://vault.corp.example");

  AccountHarness locked;  // VAVIZ_VAULT_API_BASE fixes its base
  EXPECT_EQ(locked.call("vaviz_set_api_base", R"({"base":"https://elsewhere.example"})"),
            "err The server address is fixed by VAVIZ_VAULT_API_BASE on this machine.");
}

namespace {
std::string stored_token(const std::string& base) { return Json::parse(stored_session(base))["token"]; }

// The token the server saw on the last call to `path`.
std::string token_sent(const AccountHarness& h, const std::string& path) {
  // Returns the whole header value, "Bearer " included, so callers compare it with that prefix
  // added.
  const auto sent = h.server.requests_to(path);
  return sent.empty() ? "<none>" : sent.back().authorization;
}
}  // namespace

// The session held in memory is the stored one: per base, gone with the sign-out,
// replaced by every sign-in and step-up, and read afresh after a 401.
TEST(SessionFromTheStore, FollowsTheStoreForEachBase) {
  // Two harnesses run two servers on two ports, hence two bases and two keyring entries in one
  // process.
  AccountHarness a;
  AccountHarness b;
  ASSERT_TRUE(starts_with(a.sign_in(), R"(ok {"status":"ok","e)"));
  EXPECT_EQ(auth::load_session(a.server.base()).value()->token.view(), stored_token(a.server.base()));
  EXPECT_FALSE(auth::load_session(b.server.base()).value().has_value()) << "never the session of another base";
  EXPECT_EQ(b.call("vaviz_step_up_factors"), "err session_expired: you are not signed in to Plorvex");

  fixtures::FakeUser grace;
  grace.email = "grace@example.com";
  grace.password = "correct horse battery";
  b.server.set_user(grace);
  ASSERT_TRUE(starts_with(b.call("vaviz_login", R"({"email":"grace@example.com","password":"correct horse battery"})"),
                          R"(ok {"status":"ok","e)"));
  // The second round reads a again after b, which would show a process that remembered just one
  // session whatever the base.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(auth::load_session(a.server.base()).value()->email, "ada@example.com");
    EXPECT_EQ(auth::load_session(b.server.base()).value()->email, "grace@example.com");
  }

  // A second sign-in replaces the session.
  const std::string first = stored_token(a.server.base());
  ASSERT_TRUE(starts_with(a.sign_in(), R"(ok {"status":"ok","e)"));
  ASSERT_NE(stored_token(a.server.base()), first);
  EXPECT_EQ(a.call("vaviz_step_up_factors"), R"(ok {"totp":true})");
  EXPECT_EQ(token_sent(a, "/auth/mfa"), "Bearer " + stored_token(a.server.base()));

  EXPECT_EQ(a.call("vaviz_logout"), "ok null");
  EXPECT_FALSE(auth::load_session(a.server.base()).value().has_value());
  EXPECT_EQ(a.call("vaviz_step_up_factors"), "err session_expired: you are not signed in to Plorvex");
  EXPECT_EQ(a.call("vaviz_user_theme"), "ok null");
  EXPECT_EQ(auth::load_session(b.server.base()).value()->email, "grace@example.com") << "the other base keeps its own";
}

TEST(SessionFromTheStore, StepUpReplacesItAndEveryCommandReadsTheStore) {
  AccountHarness h;
  ASSERT_TRUE(starts_with(h.sign_in(), R"(ok {"status":"ok","e)"));
  EXPECT_EQ(h.call("vaviz_step_up_factors"), R"(ok {"totp":true})");
  const std::string signed_in = token_sent(h, "/auth/mfa");

  ASSERT_EQ(h.call("vaviz_step_up_totp", R"({"code":"123456"})"), R"(ok {"status":"ok","hint":null})");
  EXPECT_EQ(h.call("vaviz_step_up_factors"), R"(ok {"totp":true})");
  EXPECT_NE(token_sent(h, "/auth/mfa"), signed_in);
  EXPECT_EQ(token_sent(h, "/auth/mfa"), "Bearer " + stored_token(h.server.base())) << "the stepped-up token";

  // An entry changed behind the process (which no one does) shows at the very
  // next command: no copy of the session is kept between commands.
  Json planted = Json::parse(stored_session(h.server.base()));
  // Just the token is swapped, so the entry still parses as a session for this base.
  planted["token"] = "tok-planted";
  ASSERT_TRUE(secret_store::set(h.server.base(), planted.dump()).ok());
  (void)h.call("vaviz_user_theme");
  EXPECT_EQ(token_sent(h, "/auth/me"), "Bearer tok-planted");
}
