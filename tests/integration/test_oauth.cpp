// The client-credentials grant and the token cache against the fake vault and
// a fake token endpoint.

#include <gtest/gtest.h>

#include <functional>

#include "account/server.hpp"
#include "account_harness.hpp"
#include "platform/crypto.hpp"
#include "echo_spellings.hpp"
#include "fake_oauth.hpp"
#include "fixtures/loopback_name.hpp"
#include "schemes/oauth.hpp"

using namespace qm_vaviz;

namespace {
std::string spec_json(const std::string& token_url, const std::string& extra = "") {
  return R"({"spec":{"token_url":")" + token_url +
         R"(","client_id":"client-1","client_secret":{"credential_id":"oc","field":"secret"})" + extra + "}}";
}
}  // namespace

TEST(OauthClientCredentials, FetchesOnceThenServesTheCache) {
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  h.server.set_secret("oc", "secret", "s3cret");
  const std::string token_url = endpoint.url("/token");
  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json(token_url)), "err session_expired: you are not signed in to Plorvex");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");

  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json(token_url)),
            R"(ok {"from_cache":false,"expires_in":3570,"token_endpoint_status":200})");
  const std::string second = h.call("vaviz_oauth_token", spec_json(token_url, R"(,"client_auth":"basic")"));
  EXPECT_EQ(second.substr(0, 39), R"(ok {"from_cache":true,"expires_in":3569)") << second;
  ASSERT_EQ(endpoint.token_requests().size(), 1u);
  EXPECT_EQ(endpoint.token_requests()[0].authorization, "Basic Y2xpZW50LTE6czNjcmV0");
  EXPECT_EQ(endpoint.token_requests()[0].body, "grant_type=client_credentials");
  const std::string host = token_url.substr(7, token_url.find('/', 7) - 7);
  EXPECT_EQ(h.server.purposes(), std::vector<std::string>{"vaviz oauth2 client_credentials to " + host});

  // The body form with a scope kept as written, and the endpoint's own lifetime.
  endpoint.reply = R"({"access_token":"at-2","expires_in":100})";
  endpoint.status = 201;
  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json(token_url, R"(,"client_auth":"body","scope":" read write ")")),
            R"(ok {"from_cache":false,"expires_in":70,"token_endpoint_status":201})");
  EXPECT_EQ(endpoint.token_requests().back().authorization, "");
  EXPECT_EQ(endpoint.token_requests().back().body,
            "grant_type=client_credentials&scope=+read+write+&client_id=client-1&client_secret=s3cret");

  // Signing out forgets every token.
  EXPECT_EQ(h.call("vaviz_logout"), "ok null");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json(token_url, R"(,"client_auth":"body","scope":" read write ")")).substr(0, 24),
            R"(ok {"from_cache":false,")");
}

TEST(OauthClientCredentials, RefusalsAndBadReplies) {
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  h.server.set_secret("oc", "secret", "s3cret-9f2d");  // long enough to be hidden
  endpoint.client_secret = "s3cret-9f2d";
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  int n = 0;
  auto fresh_spec = [&] { return spec_json(endpoint.url("/token"), R"(,"scope":"s)" + std::to_string(++n) + "\""); };
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{200, R"({"access_token":"a","expires_in":"3600"})"}, "err oauth2 error: bad token response: error decoding response body"},
      {{200, R"({"access_token":"a","expires_in":-5})"}, "err oauth2 error: bad token response: error decoding response body"},
      {{200, R"({"token":"a"})"}, "err oauth2 error: bad token response: error decoding response body"},
      {{200, R"({"access_token":"a","expires_in":null})"}, R"(ok {"from_cache":false,"expires_in":3570,"token_endpoint_status":200})"},
      {{401, std::string(500, 'x')}, "err oauth2 error: token endpoint returned 401 \u2014 " + std::string(180, 'x')},
      {{503, ""}, "err oauth2 error: token endpoint returned 503 \u2014 "},
      // An endpoint that echoes the request in its refusal shows no part of the client secret,
      // however long the echo before it.
      {{400, "you sent Basic " + crypto::base64("client-1:s3cret-9f2d") + " and s3cret-9f2d"},
       "err oauth2 error: token endpoint returned 400 \u2014 you sent Basic [borrowed value hidden] and [borrowed value hidden]"},
      {{400, std::string(170, '.') + "s3cret-9f2d"}, "err oauth2 error: token endpoint returned 400 \u2014 " + std::string(170, '.') + "[borrowed "},
  };
  for (const auto& [answer, expected] : cases) {
    endpoint.status = answer.first;
    endpoint.reply = answer.second;
    EXPECT_EQ(h.call("vaviz_oauth_token", fresh_spec()), expected) << answer.second;
  }
  // A vault refusal stops before any token request.
  const std::size_t before = endpoint.token_requests().size();
  EXPECT_EQ(h.call("vaviz_oauth_token",
                   R"({"spec":{"token_url":")" + endpoint.url("/token") +
                       R"(","client_id":"c","client_secret":{"credential_id":"missing","field":"f"}}})"),
            "err secret resolution failed: borrow denied (404 Not Found) for credential missing, field f");
  EXPECT_EQ(endpoint.token_requests().size(), before);
  // No secret goes to a plain-http endpoint elsewhere.
  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json("http://tokens.example/token")).substr(0, 50),
            "err oauth2 error: the token endpoint http://tokens");
}

// A token endpoint that quotes the client secret in its refusal, spelled as
// the servers people run spell it: the excerpt the page gets holds it in no
// spelling, the Basic credential's included.
TEST(OauthClientCredentials, ARefusalShowsTheClientSecretInNoSpelling) {
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  const std::string secret = "cs+ec/ret=~9f2d41c7e0 x&y";
  h.server.set_secret("oc", "secret", secret);
  endpoint.client_secret = secret;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  int n = 0;
  for (const auto& [name, speller] : fixtures::spellings()) {
    for (const std::string& quoted : {secret, crypto::base64("client-1:" + secret)}) {
      endpoint.status = 401;
      endpoint.reply = "bad secret " + speller(quoted) + " (" + name + ")";
      const std::string refused =
          h.call("vaviz_oauth_token", spec_json(endpoint.url("/token"), R"(,"scope":"t)" + std::to_string(++n) + "\""));
      EXPECT_EQ(refused.rfind("err oauth2 error: token endpoint returned 401 \u2014 bad secret [borrowed value hidden]", 0), 0u)
          << name << ": " << refused;
      EXPECT_EQ(refused.find(speller(secret)), std::string::npos) << name << ": " << refused;
      EXPECT_EQ(refused.find(secret), std::string::npos) << name << ": " << refused;
    }
  }
}

TEST(OauthTokenCache, LifetimesKeysAndExpiry) {
  TempDataHome home;
  const std::pair<std::uint64_t, std::uint64_t> lifetimes[] = {{3600, 3570}, {100, 70}, {31, 1}, {30, 1}, {1, 1}, {0, 1}};
  for (const auto& [expires_in, lifetime] : lifetimes) {
    EXPECT_EQ(oauth::put_cached("k" + std::to_string(expires_in), "tok", expires_in).value(), lifetime);
  }
  EXPECT_EQ(oauth::get_cached("k100")->second, 69u);
  EXPECT_EQ(std::string(oauth::get_cached("k100")->first.view()), "tok");
  EXPECT_TRUE(oauth::put_cached("huge", "t", std::numeric_limits<std::uint64_t>::max()).ok());
  EXPECT_TRUE(oauth::get_cached("huge").has_value());

  const std::string ada = "u-1";
  const std::string bob = "u-2";
  const oauth::Oauth2Spec a{"https://idp/token", "c", {"cred", "f"}, std::nullopt, std::nullopt};
  oauth::Oauth2Spec empty_scope = a;
  empty_scope.scope = "";
  oauth::Oauth2Spec blank_scope = a;
  blank_scope.scope = " ";
  oauth::Oauth2Spec other_secret = a;
  other_secret.client_secret.field = "g";
  oauth::Oauth2Spec body_auth = a;
  body_auth.client_auth = "body";
  EXPECT_EQ(oauth::cache_key("b", ada, a), oauth::cache_key("b", ada, empty_scope));
  EXPECT_EQ(oauth::cache_key("b", ada, a), oauth::cache_key("b", ada, body_auth));
  EXPECT_NE(oauth::cache_key("b", ada, a), oauth::cache_key("b", ada, blank_scope));
  EXPECT_NE(oauth::cache_key("b", ada, a), oauth::cache_key("b", ada, other_secret));
  EXPECT_NE(oauth::cache_key("b", ada, a), oauth::cache_key("b", bob, a));
  EXPECT_NE(oauth::cache_key("b", ada, a), oauth::cache_key("c", ada, a));
  // Fields that contain a '|' cannot make two sets of settings collide.
  oauth::Oauth2Spec x = a, y = a;
  x.token_url = "u|c";
  x.client_id = "d";
  y.token_url = "u";
  y.client_id = "c|d";
  EXPECT_NE(oauth::cache_key("b", ada, x), oauth::cache_key("b", ada, y));
  const oauth::AuthCodeSpec code{"https://idp/auth", "https://idp/token", "c", std::nullopt, std::nullopt};
  EXPECT_NE(oauth::authcode_key("b", ada, code), oauth::cache_key("b", ada, a));
  EXPECT_FALSE(oauth::cached_authcode_token("b", ada, code).has_value());
  oauth::clear_cache();
  EXPECT_FALSE(oauth::get_cached("k100").has_value());
}

TEST(OauthTokenCache, SigningInOrOutThroughTheAccountCommandsEmptiesIt) {
  AccountHarness h;
  fixtures::FakeUser user;
  user.mfa = true;
  // Puts a token in the cache, takes the road, and tells whether it is still there.
  auto after = [](const std::function<std::string()>& road) {
    EXPECT_TRUE(oauth::put_cached("earlier", "tok", 3600).ok());
    const std::string answer = road();
    return answer.substr(0, answer.find(' ') + 1) + (oauth::get_cached("earlier") ? "kept" : "emptied");
  };
  EXPECT_EQ(after([&] { return h.sign_in(); }), "ok emptied");
  EXPECT_EQ(after([&] { return h.call("vaviz_logout"); }), "ok emptied");
  EXPECT_EQ(after([&] { return h.call("vaviz_login", R"({"email":"ada@example.com","password":"wrong"})"); }),
            "err kept");
  h.server.set_user(user);
  std::string ticket;
  EXPECT_EQ(after([&] {
              const std::string first = h.sign_in();
              ticket = Json::parse(first.substr(3)).value("mfa_token", "");
              return first;
            }),
            "ok kept");  // a second factor is still asked for: nobody signed in yet
  EXPECT_EQ(after([&] { return h.call("vaviz_login_mfa", R"({"mfaToken":")" + ticket + R"(","code":"123456"})"); }),
            "ok emptied");
}

// A shared collection's request may not hand its client secret to a private
// token endpoint: the token call passes the request's guard before anything
// is borrowed or sent, through the send, the WebSocket connect and the page's
// own token command alike.
TEST(OauthClientCredentials, TheTokenCallOfAGuardedRequestPassesItsGuard) {
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  h.server.set_secret("oc", "secret", "s3cret");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string port = endpoint.url("/").substr(17, endpoint.url("/").size() - 18);
  const std::string guard = "err http error: blocked by SSRF policy: this collection was shared with you, so it may not "
                            "target the private/internal host ";
  const std::pair<std::string, std::string> endpoints[] = {
      {endpoint.url("/token"), "\"127.0.0.1\""},
      {"http://localhost:" + port + "/token", "\"localhost\""},
      {"http://127.1:" + port + "/token", "\"127.0.0.1\""},
      {"https://127.0.0.2/token", "\"127.0.0.2\""},
      {"https://[::1]:" + port + "/token", "\"::1\""},
  };
  int n = 0;
  for (const auto& [token_url, host] : endpoints) {
    const std::string oauth2 = R"("oauth2":{"token_url":")" + token_url + R"(","client_id":"client-1","scope":"s)" +
                               std::to_string(++n) + R"(","client_secret":{"credential_id":"oc","field":"secret"}})";
    const std::string send = R"({"request":{"method":"GET","url":"https://api.example.com/","guard_private_hosts":true,)" +
                             oauth2 + "}}";
    EXPECT_EQ(h.call("vaviz_send", send), guard + host + " (#465)") << token_url;
    const std::string ws = R"({"request":{"id":"g","url":"wss://api.example.com/","guard_private_hosts":true,)" + oauth2 + "}}";
    EXPECT_EQ(h.call("vaviz_ws_connect", ws), guard + host + " (#465)") << token_url;
    const std::string spec = R"({"token_url":")" + token_url + R"(","client_id":"client-1","scope":"s)" +
                             std::to_string(n) + R"(","client_secret":{"credential_id":"oc","field":"secret"}})";
    EXPECT_EQ(h.call("vaviz_oauth_token", R"({"guard_private_hosts":true,"spec":)" + spec + "}"), guard + host + " (#465)")
        << token_url;
  }
  EXPECT_TRUE(endpoint.token_requests().empty());
  EXPECT_TRUE(h.server.purposes().empty()) << "no client secret was borrowed";
  // Without the guard the loopback endpoint serves as before.
  EXPECT_EQ(h.call("vaviz_oauth_token", R"({"guard_private_hosts":false,"spec":{"token_url":")" + endpoint.url("/token") +
                                            R"(","client_id":"client-1","client_secret":{"credential_id":"oc","field":"secret"}}})"),
            R"(ok {"from_cache":false,"expires_in":3570,"token_endpoint_status":200})");
  EXPECT_EQ(h.call("vaviz_oauth_token", R"({"guard_private_hosts":"yes","spec":{"token_url":"https://a/","client_id":"c",)"
                                        R"("client_secret":{"credential_id":"oc","field":"secret"}}})"),
            "err invalid args `guard_private_hosts` for command `vaviz_oauth_token`: invalid type: expected a boolean or "
            "null, found a string");
}

// Plain http is for this machine only, decided on the host as parsed: a name
// that merely begins like a loopback address gets no client secret.
TEST(OauthClientCredentials, PlainHttpOnlyToAHostOfThisMachine) {
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  h.server.set_secret("oc", "secret", "s3cret");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string port = endpoint.url("/").substr(17, endpoint.url("/").size() - 18);
  for (const std::string& token_url :
       std::vector<std::string>{"http://127.0.0.1.evil.example:" + port + "/token", "http://127.attacker.example:8080/token",
                                "http://localhost.evil.example/token", "http://127.0.0.1%2eevil.example/token",
                                "http://[::2]/token", "http://127.0.0.1@evil.example/token"}) {
    EXPECT_EQ(h.call("vaviz_oauth_token", spec_json(token_url)),
              "err oauth2 error: the token endpoint " + token_url +
                  " must use https (plain http only on this machine): the client secret is not sent")
        << token_url;
  }
  EXPECT_TRUE(h.server.purposes().empty());
  for (const std::string& token_url : std::vector<std::string>{endpoint.url("/token"), "http://LOCALHOST:" + port + "/token",
                                                               "http://[::1]:" + port + "/token"}) {
    const std::string answer = h.call("vaviz_oauth_token", spec_json(token_url, R"(,"scope":")" + token_url + "\""));
    EXPECT_EQ(answer.find("must use https"), std::string::npos) << token_url << " " << answer;
  }
}

TEST(OauthSafeBase, DecidedOnTheParsedHost) {
  for (const char* base : {"https://anything.example", "http://127.0.0.1:8080", "http://127.9.8.7", "http://localhost",
                           "http://LocalHost:1/x", "http://[::1]:9000/"}) {
    EXPECT_TRUE(auth::is_safe_base(base)) << base;
  }
  for (const char* base : {"http://127.0.0.1.evil.example", "http://127.attacker.example:8080", "http://127.1",
                           "http://localhost.evil.example", "http://127.0.0.1%2eevil.example", "http://[::2]",
                           "http://example.com", "http://127.0.0.1@evil.example/", "ftp://127.0.0.1", "http://"}) {
    EXPECT_FALSE(auth::is_safe_base(base)) << base;
  }
}

// A name that is not private by its text but resolves to loopback is refused
// at the address the token call would connect to, before anything is written.
TEST(OauthClientCredentials, TheGuardChecksTheAddressTheTokenCallDials) {
  const std::string name = fixtures::loopback_name();
  if (name.empty()) GTEST_SKIP() << "no host name here resolves to loopback";
  AccountHarness h;
  fixtures::FakeOauth endpoint;
  h.server.set_secret("oc", "secret", "s3cret");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string port = endpoint.url("/").substr(17, endpoint.url("/").size() - 18);
  const std::string spec = R"({"token_url":"https://)" + name + ":" + port +
                           R"(/token","client_id":"client-1","client_secret":{"credential_id":"oc","field":"secret"}})";
  EXPECT_EQ(h.call("vaviz_oauth_token", R"({"guard_private_hosts":true,"spec":)" + spec + "}"),
            "err http error: blocked by SSRF policy: this collection was shared with you, so it may not target the "
            "private/internal host \"" + name + "\" (#465)");
  EXPECT_TRUE(endpoint.token_requests().empty());
}
