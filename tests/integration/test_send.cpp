// vaviz_send end to end: the fake vault hands out secrets, the echo fixture
// shows what went on the wire, lighttpd answers Digest.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ports.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account_harness.hpp"
#include "echo_everything.hpp"
#include "fake_oauth.hpp"
#include "http/cookies.hpp"
#include "http/send.hpp"
#include "platform/unicode.hpp"
#include "platform/crypto.hpp"
#include "platform/masking.hpp"
#include "platform/percent_encoding.hpp"
#include "schemes/oauth.hpp"
#include "lighttpd_digest.hpp"
#include "target_server.hpp"
#include "fake_provider.hpp"

using namespace qm_vaviz;
using fixtures::Scripted;

namespace {

std::string request(const std::string& fields) { return R"({"request":{)" + fields + "}}"; }

// The echo fixture's body of a successful send.
std::string echoed(const std::string& answer) {
  if (answer.rfind("ok ", 0) != 0) return "FAILED " + answer;
  return Json::parse(answer.substr(3))["body"].get<std::string>();
}

// What the echo fixture saw of a successful send: the request as it went on
// the wire (the answer itself hides the borrowed values the server echoed).
std::string echoed(const std::string& answer, const fixtures::TargetServer& where) {
  if (answer.rfind("ok ", 0) != 0) return "FAILED " + answer;
  return where.last_echo();
}

}  // namespace

TEST(Send, NeedsASignedInSession) {
  AccountHarness h;
  fixtures::TargetServer target;
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\"")),
            "err session_expired: you are not signed in to Plorvex");
}

// What each request puts on the wire, as the echo fixture saw it, and what the
// vault was asked to lend for it.
TEST(Send, WhatEachRequestPutsOnTheWire) {
  AccountHarness h;
  fixtures::TargetServer target;
  fixtures::FakeOauth idp;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c1", "v", "S1");
  h.server.set_secret("c2", "v", "S2 has {{B}}");
  h.server.set_secret("k", "secret", "K3y/+");
  h.server.set_secret("oc", "secret", "s3cret");
  h.server.set_secret("f", "v", "x&y=z\\w v");
  const std::string get = R"("method":"GET","url":")" + target.url("/echo");
  const std::string to_target = " to 127.0.0.1:" + std::to_string(target.port());
  const std::string send_purpose = "vaviz request send" + to_target;
  const std::string key = R"(","auth":{"credential_id":"k","field":"secret",)";
  struct Case {
    const char* what;
    std::string fields;
    std::vector<std::string> on_wire;   // each somewhere in what the server saw
    std::vector<std::string> borrowed;  // the purposes of the vault's loans, in order
    std::string body_ends = "";
  };
  const Case cases[] = {
      {"secret variables go where they are named and nowhere else",
       R"("method":"POST","url":")" + target.url("/echo?q={{A}}&s={{unknown}}") +
           R"(","headers":[["X-{{A}}","v={{B}}"]],"body":"a={{A}} b={{B}} c={{ A }}",)"
           R"("secret_vars":[{"name":"A","credential_id":"c1","field":"v"},{"name":"B","credential_id":"c2","field":"v"}])",
       {"TARGET /echo?q=S1&s={{unknown}}\n", "X-S1: v=S2 has {{B}}\n"},
       {"vaviz environment variable" + to_target, "vaviz environment variable" + to_target},
       "a=S1 b=S2 has {{B}} c={{ A }}"},
      {"a form body gets each value as one encoded field; its header as borrowed",
       R"("method":"POST","url":")" + target.url("/echo") +
           R"(","headers":[["content-TYPE"," Application/X-WWW-Form-Urlencoded ; charset=utf-8"],["X-F","{{F}}"]],)"
           R"("body":"a={{F}}&b=1","secret_vars":[{"name":"F","credential_id":"f","field":"v"}])",
       {"X-F: x&y=z\\w v\n"},
       {"vaviz environment variable" + to_target},
       "a=x%26y%3Dz%5Cw%20v&b=1"},
      {"bearer", get + key + R"("scheme":"bearer"})", {"Authorization: Bearer K3y/+\n"}, {send_purpose}},
      {"API key in a header", get + key + R"("scheme":"apikey"})", {"X-Api-Key: K3y/+\n"}, {send_purpose}},
      {"API key in the query, before the fragment",
       get + "?a=1#frag" + key + R"("scheme":"apikey","location":"query","header_name":"key name"})",
       {"TARGET /echo?a=1&key%20name=K3y%2F%2B\n"},
       {send_purpose}},
      {"AWS Signature Version 4",
       get + key + R"("scheme":"aws-sigv4","access_key_id":"AKID","region":"eu-west-1","service":"execute-api"})",
       {"Authorization: AWS4-HMAC-SHA256 Credential=AKID/",
        "/eu-west-1/execute-api/aws4_request, SignedHeaders=host;x-amz-date, Signature=",
        "X-Amz-Content-Sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"},
       {send_purpose}},
      {"OAuth 2 wins over the vault credential, which is then never borrowed",
       get + R"(","oauth2":{"token_url":")" + idp.url("/token") +
           R"(","client_id":"client-1","client_secret":{"credential_id":"oc","field":"secret"}},)"
           R"("auth":{"credential_id":"k","field":"secret","scheme":"bearer"})",
       {"Authorization: Bearer at-1\n"},
       {"vaviz oauth2 client_credentials to " + idp.url("").substr(std::string("http://").size())}},
  };
  for (const Case& c : cases) {
    const std::size_t before = h.server.purposes().size();
    const std::string body = echoed(h.call("vaviz_send", request(c.fields)), target);
    for (const std::string& line : c.on_wire) EXPECT_NE(body.find(line), std::string::npos) << c.what << "\n" << body;
    EXPECT_TRUE(body.ends_with(c.body_ends)) << c.what << "\n" << body;
    const std::vector<std::string> purposes = h.server.purposes();
    EXPECT_EQ(std::vector<std::string>(purposes.begin() + static_cast<std::ptrdiff_t>(std::min(before, purposes.size())),
                                       purposes.end()),
              c.borrowed)
        << c.what;
  }
}

TEST(Send, AFailingSecondVariableSendsNothing) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c1", "v", "S1");
  std::atomic<int> hits{0};
  target.raw().Get("/count", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/count") +
                                         R"(","secret_vars":[{"name":"A","credential_id":"c1","field":"v"},{"name":"B","credential_id":"missing","field":"v"}])")),
            "err secret resolution failed: borrow denied (404 Not Found) for credential missing, field v");
  EXPECT_EQ(hits.load(), 0);
  // A step-up demand on the vault reaches the page with its marker.
  fixtures::FakeUser user;
  user.step_up_required = true;
  h.server.set_user(user);
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/count") +
                                         R"(","secret_vars":[{"name":"A","credential_id":"c1","field":"v"}])")),
            "err step_up_required: verify a second factor before borrowing a credential");
}

TEST(Send, BorrowingFromAHungServerCountsInsideTheSendsTimeOut) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  Scripted hung;
  hung.stall = true;  // the vault takes the borrow and never answers
  h.server.script("POST", "/vault/resolve", hung);
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") +
                                         R"(","timeout_ms":2000,"secret_vars":[{"name":"A","credential_id":"c1","field":"v"}])")),
            "err http error: operation timed out after 2000 ms");
  // A send that borrows nothing goes out at once beside the hung borrows.
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + R"(","timeout_ms":2000)"))
                .substr(0, 3),
            "ok ");
}

// Hundreds of calls hung on a server that never answers (vault listings,
// sends, borrowing sends) keep no other command from its answer, and a
// command's own time limit counts from when it was issued.
TEST(Send, HungCallsKeepNoOtherCommandWaiting) {
  AccountHarness h;
  fixtures::TargetServer target;
  fixtures::FakeProvider provider;
  provider.start();
  fixtures::ProviderAnswer models;
  models.body = R"({"models":[{"name":"m"}]})";
  provider.answer("GET", "/api/tags", models);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  Scripted hung;
  hung.stall = true;
  h.server.script("GET", "/vault", hung);
  h.server.script("POST", "/vault/resolve", hung);
  const std::string silent = h.server.base() + "/vault";

  struct Pending {
    std::vector<std::optional<commands::Reply>> replies;
    std::size_t answered() const {
      return static_cast<std::size_t>(std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }));
    }
  };
  auto pending = std::make_shared<Pending>();
  const auto start = [&](const std::string& name, const std::string& args) {
    const std::size_t slot = pending->replies.size();
    pending->replies.emplace_back();
    commands::dispatch(commands::table(), h.shell, name, Json::parse(args),
                       [pending, slot](commands::Reply r) { pending->replies[slot] = std::move(r); });
  };
  for (int i = 0; i < 400; ++i) {
    switch (i % 4) {
      case 0: case 1: start("vaviz_list_vaults", "{}"); break;
      case 2: start("vaviz_send", request(R"("method":"GET","url":")" + silent + R"(","timeout_ms":120000)")); break;
      default:
        start("vaviz_send", request(R"("method":"POST","url":")" + target.url("/echo") +
                                    R"(","timeout_ms":120000,"secret_vars":[{"name":"A","credential_id":"c1","field":"v"}])"));
    }
  }

  EXPECT_EQ(echoed(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""))).substr(0, 10), "METHOD GET");
  // Its own limit ran from when it was issued: a time-out, not an answer once the others ended.
  const std::string limited = h.call("vaviz_send", request(R"("method":"GET","url":")" + silent + R"(","timeout_ms":1500)"));
  EXPECT_EQ(limited.substr(0, 16), "err http error: ") << limited;
  EXPECT_NE(limited.find("imed out after 1"), std::string::npos) << limited;
  const std::string ws_url = "ws://127.0.0.1:" + std::to_string(h.port) + "/vault";
  EXPECT_EQ(h.call("vaviz_ws_connect", R"({"request":{"id":"w","url":")" + ws_url + R"(","connect_timeout_ms":2000}})"),
            "err http error: WebSocket connect timed out after 2000ms");
  EXPECT_EQ(h.call("ai_list_models", R"({"config":{"kind":"ollama","base_url":")" + provider.base() + R"("},"secret":null})")
                ,
            R"(ok ["m"])");
  EXPECT_EQ(pending->answered(), 0u) << "the hung calls were still hung while the others were answered";

  h.server.stop();  // the hung calls end, so that none outlives the harness
  EXPECT_TRUE(pump_until([&] { return pending->answered() == pending->replies.size(); }, std::chrono::seconds(90)));
}

TEST(Send, AnAuthorizationCodeNotYetAuthorizedIsRefused) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("k", "secret", "K3y/+");
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") +
                                         R"(","authcode":{"auth_url":"https://a","token_url":"https://t","client_id":"c"},)"
                                         R"("auth":{"credential_id":"k","field":"secret","scheme":"bearer"})")),
            "err oauth2 error: not authorized yet \u2014 click Authorize on this request");
}

TEST(Send, DigestAnsweredAfterExactlyOneRetry) {
  AccountHarness h;
  fixtures::LighttpdDigest server(fixtures::free_port());
  ASSERT_TRUE(server.ready);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("d", "password", server.password);
  for (const std::string path : {"/md5/index.txt", "/sha256/index.txt"}) {
    const std::string answer = h.call(
        "vaviz_send", request(R"("method":"GET","url":")" + server.url(path) +
                              R"(","auth":{"credential_id":"d","field":"password","scheme":"digest","username":"Mufasa"})"));
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    const Json response = Json::parse(answer.substr(3));
    EXPECT_EQ(response["status"], 200) << path;
    EXPECT_NE(response["body"].get<std::string>().find("ok"), std::string::npos);
  }
  h.server.set_secret("d", "password", "wrong");
  const std::string refused = h.call(
      "vaviz_send", request(R"("method":"GET","url":")" + server.url("/md5/index.txt") +
                            R"(","auth":{"credential_id":"d","field":"password","scheme":"digest","username":"Mufasa"})"));
  EXPECT_EQ(Json::parse(refused.substr(3))["status"], 401);
}

TEST(Send, ClientCertificateProxyPasswordAndCookieJar) {
  AccountHarness h;
  fixtures::TestCerts certs;
  fixtures::TargetServer target(fixtures::TargetServer::Tls::ClientCertificate, &certs);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("m", "certificate", "\n\n" + certs.read("client.crt") + "\n");
  h.server.set_secret("m", "private_key", "  " + certs.read("client.key"));
  h.server.set_secret("p", "password", "proxy-pw");
  const std::string answer = h.call(
      "vaviz_send", request(R"("method":"GET","url":")" + target.url("/secret") + R"(","verify_tls":false,)"
                            R"("mtls":{"credential_id":"m"},"proxy":{"mode":"off","credential_id":"p"})"));
  ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
  EXPECT_EQ(Json::parse(answer.substr(3))["body"], "secret");
  const std::string host = "127.0.0.1:" + std::to_string(target.port());
  EXPECT_EQ(h.server.purposes(), (std::vector<std::string>{"vaviz mTLS client certificate to " + host,
                                                           "vaviz mTLS client key to " + host, "vaviz egress proxy"}));
  EXPECT_EQ(answer.find("proxy-pw"), std::string::npos);
  EXPECT_EQ(answer.find("PRIVATE KEY"), std::string::npos);

  // A named jar takes the response's cookies and sends them next time.
  fixtures::TargetServer plain;
  plain.raw().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_content("in", "text/plain");
  });
  const std::string login = R"("method":"GET","url":")" + plain.url("/login") + R"(","cookie_jar":"Jar A")";
  ASSERT_EQ(h.call("vaviz_send", request(login)).substr(0, 3), "ok ");
  EXPECT_NE(echoed(h.call("vaviz_send", request(R"("method":"GET","url":")" + plain.url("/echo") + R"(","cookie_jar":"Jar A")")))
                .find("sid=abc"),
            std::string::npos);
  EXPECT_EQ(echoed(h.call("vaviz_send", request(R"("method":"GET","url":")" + plain.url("/echo") + R"(","cookie_jar":"Jar B")")))
                .find("sid=abc"),
            std::string::npos);
}

TEST(Send, ErrorTextsQuoteWhatThePageWroteNeverABorrowedValue) {
  AccountHarness h;
  fixtures::TargetServer target;
  fixtures::EchoEverything everything;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string canary = "CANARY-7f3a";
  h.server.set_secret("c", "v", canary);
  h.server.set_secret("b", "v", "A\r\nB");
  h.server.set_secret("p", "v", "10.1.2.3");
  const std::string vars = R"("secret_vars":[{"name":"c","credential_id":"c","field":"v"},)"
                           R"({"name":"b","credential_id":"b","field":"v"},{"name":"p","credential_id":"p","field":"v"}])";
  for (const std::string& echo : {target.url("/echo"), everything.url("/echo")}) {
    const std::string guard = "blocked by SSRF policy: this collection was shared with you, so it may not target the "
                              "private/internal host ";
    struct Case {
      std::string fields;
      std::string answer;
    };
    const Case cases[] = {
        {R"("url":")" + echo + R"(","headers":[["X {{c}}","1"]])", "invalid header name \"X {{c}}\""},
        {R"("url":")" + echo + R"(","headers":[["X-{{b}}","1"]])", "invalid header name \"X-{{b}}\""},
        {R"("url":")" + echo + R"(","headers":[["X-{{c}}","{{b}}"]])",
         "invalid value for header \"X-{{c}}\": it holds a line break or a NUL byte"},
        {R"("url":"http://{{c}}.invalid/")", "Could not resolve host: {{c}}.invalid"},
        {R"("url":"http://{{p}}/","guard_private_hosts":true)", guard + "\"{{p}}\" (#465)"},
        {R"("url":"http://{{c}}.local/","guard_private_hosts":true)", guard + "\"{{c}}.local\" (#465)"},
        {R"("url":")" + echo + R"(?k={{c}}","guard_private_hosts":true)", guard + "\"127.0.0.1\" (#465)"},
    };
    for (const Case& c : cases) {
      const std::string answer = h.call("vaviz_send", request(R"("method":"GET",)" + c.fields + "," + vars));
      EXPECT_EQ(answer, "err http error: " + c.answer) << c.fields;
      EXPECT_EQ(answer.find(canary), std::string::npos) << answer;
      EXPECT_EQ(answer.find("10.1.2.3"), std::string::npos) << answer;
    }
  }
}

TEST(Send, HeadersThatReceivedABorrowedValueStayWithTheirOrigin) {
  AccountHarness h;
  fixtures::TargetServer first;
  fixtures::TargetServer other;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c", "v", "S3CRET");
  h.server.set_secret("n", "v", "Name");
  const std::string fields =
      R"("headers":[["X-C","{{c}}"],["X-{{n}}","plain"],["X-Plain","kept"]],"max_redirects":5,)"
      R"("secret_vars":[{"name":"c","credential_id":"c","field":"v"},{"name":"n","credential_id":"n","field":"v"}])";
  for (const int status : {302, 307}) {
    for (const bool leaves : {true, false}) {
      const std::string to = leaves ? other.url("/echo") : "/echo";
      const std::string url = first.url("/go?status=" + std::to_string(status) + "&to=" + to);
      const std::string body =
          echoed(h.call("vaviz_send", request(R"("method":"GET","url":")" + url + "\"," + fields)), leaves ? other : first);
      EXPECT_EQ(body.find("X-C: S3CRET") == std::string::npos, leaves) << status << body;
      EXPECT_EQ(body.find("X-Name: plain") == std::string::npos, leaves) << status << body;
      EXPECT_NE(body.find("X-Plain: kept"), std::string::npos) << status << body;
    }
  }
}

TEST(Send, ABorrowedLineBreakOrNulNeverGoesIntoTheUrl) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  std::atomic<int> hits{0};
  target.raw().Get("/count", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  for (const std::string& value : {std::string("a\0b", 3), std::string("a\rb"), std::string("a\nb")}) {
    h.server.set_secret("c", "v", value);
    EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/count?k={{c}}") +
                                           R"(","secret_vars":[{"name":"c","credential_id":"c","field":"v"}])")),
              "err http error: the value substituted for {{c}} in the URL holds a line break or a NUL byte");
  }
  EXPECT_EQ(hits.load(), 0);
}

// A 307 or 308 re-sends the body as it is; one that received a borrowed value
// goes to no other origin, while other bodies and same-origin hops follow as before.
TEST(Send, ABodyThatReceivedABorrowedValueIsNotResentToAnotherOrigin) {
  AccountHarness h;
  fixtures::TargetServer first;
  fixtures::TargetServer other;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c", "v", "S3CRET");
  const std::string vars = R"("secret_vars":[{"name":"c","credential_id":"c","field":"v"}],"max_redirects":5)";
  for (const int status : {307, 308}) {
    const std::string to = other.url("/echo");
    const std::string url = first.url("/go?status=" + std::to_string(status) + "&to=" + to);
    const std::string post = R"("method":"POST","url":")" + url + R"(",)" + vars;
    EXPECT_EQ(h.call("vaviz_send", request(post + R"(,"body":"{\"key\":\"{{c}}\"}")")),
              "err http error: the " + std::to_string(status) + " redirect to " + to +
                  " is not followed: it would send the request body, which holds a vault value, to another origin");
    EXPECT_EQ(h.call("vaviz_send", request(post + R"(,"multipart":[{"name":"k","kind":"text","value":"{{c}}"}])")).substr(0, 20),
              "err http error: the ");
    // A body without a borrowed value follows, and so does one that stays on its origin.
    EXPECT_NE(echoed(h.call("vaviz_send", request(post + R"(,"body":"plain {{other}}")"))).find("plain {{other}}"),
              std::string::npos);
    const std::string same = first.url("/go?status=" + std::to_string(status) + "&to=/echo");
    EXPECT_NE(echoed(h.call("vaviz_send", request(R"("method":"POST","url":")" + same + R"(",)" + vars +
                                                  R"(,"body":"{{c}}")")),
                     first)
                  .find("S3CRET"),
              std::string::npos);
  }
  // 301, 302 and 303 drop the body: nothing to refuse.
  const std::string dropped = first.url("/go?status=303&to=" + other.url("/echo"));
  EXPECT_EQ(h.call("vaviz_send", request(R"("method":"POST","url":")" + dropped + R"(",)" + vars + R"(,"body":"{{c}}")"))
                .substr(0, 3),
            "ok ");
}

namespace {

// Every form in which the page could read `value` back: as it is, percent-
// encoded (once, and twice as a redirect's query carries a request that held
// it encoded), JSON-escaped, and inside the Basic credential of user "u".
std::vector<std::string> readable_forms(const std::string& value) {
  const std::string json = Json(value).dump();
  const std::string ascii = Json(value).dump(-1, ' ', true);
  return {value, percent::encode(value), percent::encode(percent::encode(value)), json.substr(1, json.size() - 2),
          ascii.substr(1, ascii.size() - 2), crypto::base64("u:" + value)};
}

// What the page is handed of an answer and its stream's events, as the page
// reads it: the body, the bytes of a base64 body, each header, the events' texts.
std::string page_view(const std::string& answer, AccountHarness& h, const std::string& stream_id) {
  std::string view = answer;
  if (answer.rfind("ok ", 0) == 0) {
    const Json response = Json::parse(answer.substr(3));
    view += "\n" + response["body"].get<std::string>();
    if (response.contains("body_base64")) {
      view += "\n" + crypto::base64_decode(response["body_base64"].get<std::string>()).value_or("undecodable");
    }
    for (const Json& pair : response["headers"]) view += "\n" + pair[0].get<std::string>() + ": " + pair[1].get<std::string>();
  }
  for (const auto& [name, payload] : h.events) {
    if (name == "vaviz-stream" && payload.value("id", "") == stream_id) view += payload.value("text", "");
  }
  return view;
}

std::uint64_t hidden_in(const std::string& answer) {
  if (answer.rfind("ok ", 0) != 0) return 0;
  return Json::parse(answer.substr(3)).value("hidden_values", std::uint64_t{0});
}

using Shape = std::function<void(Json&)>;

// Every kind of credential a send borrows, each as what it adds to a request
// (the borrowed value is credential "c", field "v"; an OAuth 2 token is the value too).
std::vector<std::pair<const char*, Shape>> credential_kinds(fixtures::EchoEverything& echo, fixtures::FakeOauth& idp) {
  const Json var = Json::array({Json{{"name", "c"}, {"credential_id", "c"}, {"field", "v"}}});
  const Json auth = {{"credential_id", "c"}, {"field", "v"}};
  const auto with_auth = [auth](Json more) {
    Json a = auth;
    a.update(more);
    return a;
  };
  return std::vector<std::pair<const char*, Shape>>{
      {"a variable in the query",
       [=, &echo, &idp](Json& r) {
         r["url"] = r["url"].get<std::string>() + (r["url"].get<std::string>().find('?') == std::string::npos ? "?" : "&") + "k={{c}}";
         r["secret_vars"] = var;
       }},
      {"a variable in a header", [=, &echo, &idp](Json& r) { r["headers"] = Json::array({Json::array({"X-C", "{{c}}"})}), r["secret_vars"] = var; }},
      {"a variable in a JSON body",
       [=, &echo, &idp](Json& r) {
         r["method"] = "POST", r["headers"] = Json::array({Json::array({"Content-Type", "application/json"})});
         r["body"] = R"({"k":"{{c}}"})", r["secret_vars"] = var;
       }},
      {"a variable in a form body",
       [=, &echo, &idp](Json& r) {
         r["method"] = "POST", r["headers"] = Json::array({Json::array({"Content-Type", "application/x-www-form-urlencoded"})});
         r["body"] = "k={{c}}", r["secret_vars"] = var;
       }},
      {"a variable in a form part",
       [=, &echo, &idp](Json& r) {
         r["method"] = "POST", r["multipart"] = Json::array({Json{{"name", "k"}, {"kind", "text"}, {"value", "{{c}}"}}});
         r["secret_vars"] = var;
       }},
      {"a bearer token", [=, &echo, &idp](Json& r) { r["auth"] = with_auth({{"scheme", "bearer"}}); }},
      {"an API key header", [=, &echo, &idp](Json& r) { r["auth"] = with_auth({{"scheme", "apikey"}}); }},
      {"an API key in the query", [=, &echo, &idp](Json& r) { r["auth"] = with_auth({{"scheme", "apikey"}, {"location", "query"}}); }},
      {"an OAuth 2 token",
       [=, &echo, &idp](Json& r) {
         r["oauth2"] = {{"token_url", idp.url("/token")}, {"client_id", "client-1"},
                        {"client_secret", {{"credential_id", "oc"}, {"field", "secret"}}}};
       }},
      {"a proxy password (the echo is the proxy)",
       [=, &echo, &idp](Json& r) {
         r["proxy"] = {{"mode", "custom"}, {"url", echo.url("")}, {"username", "u"}, {"credential_id", "c"}, {"field", "v"}};
       }},
  };
}

}  // namespace

// The canary: one borrowed value through every kind of credential, against a
// server that sends the whole request back in the body (as text, in JSON, as
// bytes), a header, a cookie, a redirect it makes the client follow, and in
// pieces of three bytes. The page's answer and events hold it in no form; the
// answer counts what was hidden. A short value (17 characters, below what the
// page's Sentinel recognises) and one with characters every encoding changes.
TEST(Send, ABorrowedValueComesBackFromAnEchoNowhere) {
  AccountHarness h;
  fixtures::EchoEverything echo;
  fixtures::FakeOauth idp;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const Json var = Json::array({Json{{"name", "c"}, {"credential_id", "c"}, {"field", "v"}}});
  const auto kinds = credential_kinds(echo, idp);
  const std::string routes[] = {"/echo", "/echo?type=json", "/echo?type=bytes", "/hop", "/pieces"};
  int sends = 0;
  for (const std::string& value : {std::string("k7Qm2vX9pL4sR8tW1"), std::string("CANARY/7f3a\"q\"\xc3\xa9+x&y=z")}) {
    h.server.set_secret("c", "v", value);
    h.server.set_secret("oc", "secret", "s3cret");
    idp.reply = Json{{"access_token", value}, {"token_type", "Bearer"}}.dump();
    oauth::clear_cache();
    for (const auto& [what, shape] : kinds) {
      for (const std::string& route : routes) {
        const std::string id = "s" + std::to_string(++sends);
        Json r = {{"method", "GET"}, {"url", echo.url(route)}, {"stream", true}, {"stream_id", id}};
        shape(r);
        const std::string answer = h.call("vaviz_send", Json{{"request", r}}.dump());
        ASSERT_EQ(answer.substr(0, 3), "ok ") << what << " " << route << "\n" << answer;
        EXPECT_GT(hidden_in(answer), 0u) << what << " " << route << ": the echo should have held the value";
        const std::string view = page_view(answer, h, id);
        for (const std::string& form : readable_forms(value)) {
          EXPECT_EQ(view.find(form), std::string::npos) << what << " " << route << " shows " << form << "\n" << view;
        }
      }
    }
    // A body that holds the value is not sent on to another origin: the
    // refusal quotes the redirect's target, which echoes the whole request.
    const std::string refused = h.call(
        "vaviz_send",
        Json{{"request",
              {{"method", "POST"}, {"url", echo.url("/away?port=" + std::to_string(echo.port()))}, {"body", "k={{c}}"},
               {"headers", Json::array({Json::array({"Content-Type", "text/plain"})})}, {"secret_vars", var}}}}
            .dump());
    EXPECT_EQ(refused.rfind("err http error: the 307 redirect to http://localhost:", 0), 0u) << refused;
    EXPECT_NE(refused.find(masking::kMask), std::string::npos) << refused;
    for (const std::string& form : readable_forms(value)) EXPECT_EQ(refused.find(form), std::string::npos) << refused;
  }
}

namespace {

// Values as real credentials are, that every encoding changes: an AWS-style
// secret key ('/' and '+') and a password holding & < > ' " ~ and an é.
const std::string kAwsSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0";
const std::string kPassword = "p&<>'\"~x\xc3\xa9-9f2d41c7";

// An answer without what differs from one send to the next: its time, and the
// headers of the connection it came on (a Date, a kept-alive or closed one).
Json without_times(Json answer) {
  answer.erase("duration_ms");
  Json headers = Json::array();
  for (const Json& pair : answer["headers"]) {
    if (pair[0] != "date" && pair[0] != "connection" && pair[0] != "keep-alive") headers.push_back(pair);
  }
  answer["headers"] = headers;
  return answer;
}

}  // namespace

// The echo answers as the servers people run spell what they send back
// (Flask's quote, Go's encoding/json, ASP.NET's JSON, Node's encodeURI,
// Java's URLEncoder, an HTML error page, JSON inside percent-encoding), in the
// body, a header, a Set-Cookie, a redirect's Location and an event stream:
// for every kind of credential the page reads the value in no spelling.
TEST(Send, ABorrowedValueStaysHiddenHoweverTheServerSpellsIt) {
  AccountHarness h;
  fixtures::EchoEverything echo;
  fixtures::FakeOauth idp;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const auto kinds = credential_kinds(echo, idp);
  int sends = 0;
  for (const std::string& value : {kAwsSecret, kPassword}) {
    h.server.set_secret("c", "v", value);
    h.server.set_secret("oc", "secret", "s3cret-client");
    idp.client_secret = "s3cret-client";
    idp.reply = Json{{"access_token", value}, {"token_type", "Bearer"}}.dump();
    oauth::clear_cache();
    std::size_t spelling = 0;
    for (const auto& [name, speller] : fixtures::spellings()) {
      std::vector<std::string> forms = readable_forms(value);
      forms.push_back(speller(value));
      forms.push_back(speller(crypto::base64("u:" + value)));
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::vector<std::string> routes = {"/echo?spell=" + name, "/echo?type=bytes&spell=" + name, "/hop?spell=" + name};
        if (k == spelling % kinds.size()) routes.push_back("/pieces?spell=" + name);  // an event stream, in 3-byte pieces
        for (const std::string& route : routes) {
          const std::string id = "p" + std::to_string(++sends);
          Json r = {{"method", "GET"}, {"url", echo.url(route)}, {"stream", true}, {"stream_id", id}};
          kinds[k].second(r);
          const std::string answer = h.call("vaviz_send", Json{{"request", r}}.dump());
          ASSERT_EQ(answer.substr(0, 3), "ok ") << kinds[k].first << " " << route << "\n" << answer;
          EXPECT_GT(hidden_in(answer), 0u) << kinds[k].first << " " << route;
          const std::string view = page_view(answer, h, id);
          for (const std::string& form : forms) {
            EXPECT_EQ(view.find(form), std::string::npos) << kinds[k].first << " " << route << " shows " << form;
          }
        }
      }
      ++spelling;
    }
  }
}

// A server that sets a cookie holding the borrowed value: the cookie is kept
// nowhere (the named jar, its file, the client's own store), so a later send
// of the same jar with no credential hands nothing back; the answer's
// Set-Cookie itself is hidden.
TEST(Send, AnEchoedValueNeverComesBackThroughTheCookieJar) {
  AccountHarness h;
  fixtures::EchoEverything echo;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c", "v", kAwsSecret);
  const Json key = {{"credential_id", "c"}, {"field", "v"}, {"scheme", "apikey"}};
  for (const std::optional<std::string>& jar : {std::optional<std::string>("Collection jar"), std::optional<std::string>()}) {
    Json first = {{"method", "GET"}, {"url", echo.url("/echo?spell=python-quote")}, {"auth", key}};
    Json later = {{"method", "GET"}, {"url", echo.url("/echo")}};
    if (jar) first["cookie_jar"] = later["cookie_jar"] = *jar;
    const std::string borrowed = h.call("vaviz_send", Json{{"request", first}}.dump());
    ASSERT_EQ(borrowed.substr(0, 3), "ok ") << borrowed;
    EXPECT_NE(borrowed.find(masking::kMask), std::string::npos) << borrowed;
    if (jar) {
      EXPECT_EQ(cookies::header_for(*jar, echo.url("/echo")), std::nullopt) << "the jar took the cookie";
    }
    const std::string next = h.call("vaviz_send", Json{{"request", later}}.dump());
    ASSERT_EQ(next.substr(0, 3), "ok ") << next;
    for (const std::string& form : readable_forms(kAwsSecret)) {
      EXPECT_EQ(next.find(form), std::string::npos) << "a later send shows " << form << "\n" << next;
    }
    EXPECT_EQ(next.find(fixtures::python_quote(kAwsSecret)), std::string::npos) << next;
    EXPECT_EQ(unicode::ascii_lower(next).find("\\ncookie: "), std::string::npos) << "no cookie was kept: " << next;
  }
}

// Values too short or too common to hide: the answer is byte for byte what the
// server sent (header names, a JSON body, a binary body that "Send & download"
// saves), as it is for a send that borrows nothing; the answer names the
// borrow that was not hidden.
TEST(Send, ShortAndCommonValuesLeaveTheAnswerAsTheServerSentIt) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const auto plain = [&](const std::string& path) {
    const std::string answer = h.call("vaviz_send", Json{{"request", {{"method", "GET"}, {"url", target.url(path)}}}}.dump());
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    return without_times(Json::parse(answer.substr(3)));
  };
  const std::string paths[] = {"/bytes", "/text?size=64&type=application/json", "/counted?kib=1&type=text/html"};
  for (const std::string value : {"e", "1", "ab", "json", "application"}) {
    h.server.set_secret("c", "v", value);
    for (const std::string& path : paths) {
      const Json key = {{"credential_id", "c"}, {"field", "v"}, {"scheme", "apikey"}, {"header_name", "X-Key"}};
      const std::string answer =
          h.call("vaviz_send", Json{{"request", {{"method", "GET"}, {"url", target.url(path)}, {"auth", key}}}}.dump());
      ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
      Json shown = without_times(Json::parse(answer.substr(3)));
      EXPECT_EQ(shown.value("unhidden_values", Json::array()), Json::array({"credential"})) << value << " " << path;
      shown.erase("unhidden_values");
      EXPECT_EQ(shown, plain(path)) << value << " " << path;
    }
  }
}

// A streamed send borrowing a value that overlaps itself, to a peer answering
// 700,000 bytes of it: the send ends with its body, its events end with one
// "done", and the text the events carried is the body hidden.
TEST(Send, AStreamOfASelfOverlappingValueEnds) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  for (const std::string value : {"aaaaaaaa", "abababab"}) {
    h.server.set_secret("c", "v", value);
    const std::string id = "run-" + value;
    const Json r = {{"method", "GET"},
                    {"url", target.url("/text?size=700000")},
                    {"headers", Json::array({Json::array({"X-C", "{{c}}"})})},
                    {"secret_vars", Json::array({Json{{"name", "c"}, {"credential_id", "c"}, {"field", "v"}}})},
                    {"stream", true},
                    {"stream_id", id},
                    {"timeout_ms", 10000}};
    const std::string answer = h.call("vaviz_send", Json{{"request", r}}.dump());
    ASSERT_EQ(answer.substr(0, 3), "ok ") << value << ": " << answer.substr(0, 200);
    std::string text;
    int done = 0;
    for (const auto& [name, payload] : h.events) {
      if (name != "vaviz-stream" || payload.value("id", "") != id) continue;
      text += payload.value("text", "");
      done += payload.value("done", false) ? 1 : 0;
    }
    EXPECT_EQ(done, 1) << value;
    EXPECT_EQ(text.find(value), std::string::npos) << value;
    EXPECT_EQ(text, Json::parse(answer.substr(3))["body"].get<std::string>().substr(0, text.size())) << value;
  }
}
