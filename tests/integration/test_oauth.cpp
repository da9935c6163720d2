// The client-credentials grant and the token cache against the fake vault and
// a fake token endpoint.

#include <gtest/gtest.h>

#include <functional>

#include "account_harness.hpp"
#include "fake_oauth.hpp"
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
  h.server.set_secret("oc", "secret", "s3cret");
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
            "err secret resolution failed: borrow denied (404 Not Found)");
  EXPECT_EQ(endpoint.token_requests().size(), before);
  // No secret goes to a plain-http endpoint elsewhere.
  EXPECT_EQ(h.call("vaviz_oauth_token", spec_json("http://tokens.example/token")).substr(0, 50),
            "err oauth2 error: the token endpoint http://tokens");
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
