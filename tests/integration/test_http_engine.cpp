// HTTP execution against loopback fixture servers and real proxies.

#include <gtest/gtest.h>

#include <future>
#include <netdb.h>

#include <mutex>

#include "fixtures/holding_page.hpp"
#include "../unit/main_loop.hpp"
#include "core/events.hpp"
#include "core/file_scope.hpp"
#include "fixtures/loopback_name.hpp"
#include "fixtures/peers.hpp"
#include "fixtures/raw_heads.hpp"
#include "fixtures/target_server.hpp"
#include "http/http_engine.hpp"
#include "platform/unicode.hpp"
#include "../unit/character_locale.hpp"

using namespace qm_vaviz;
using fixtures::TargetServer;

namespace {

// These tests talk to loopback servers directly, whatever proxy the machine names.
const bool kNoMachineProxies = [] {
  // libcurl reads proxy settings from such variables. They are removed while this constant is
  // initialized, before main runs a test.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

RequestSpec get(const std::string& url) {
  RequestSpec spec;
  spec.method = "GET";
  spec.url = url;
  return spec;
}

// Collects the events that execution emits.
struct Events {
  std::mutex lock;
  std::vector<StreamChunk> chunks;
  // The callback holds a pointer to this object, so an Events has to outlive the execution it is
  // handed to.
  AppHandle handle() {
    return {[this](std::string name, std::string payload) {
      EXPECT_EQ(name, "vaviz-stream");
      auto chunk = codec::read_text<StreamChunk>(payload);
      // A failed ASSERT leaves just this callback: the failure is recorded, the payload is dropped
      // and the transfer goes on.
      ASSERT_TRUE(chunk.ok()) << payload;
      std::lock_guard guard(lock);
      chunks.push_back(std::move(chunk).value());
    }};
  }
};

VResult<HttpResponse> run(const RequestSpec& spec, const ExecuteExtras& extras = ExecuteExtras{}) {
  return http_engine::execute(spec, extras);
}

ProxySpec custom_proxy(const std::string& url, std::optional<std::string> user = std::nullopt,
                       std::optional<std::string> bypass = std::nullopt) {
  ProxySpec proxy;
  proxy.mode = "custom";
  proxy.url = url;
  proxy.username = std::move(user);
  proxy.bypass = std::move(bypass);
  return proxy;
}

// Success and failure become one string, so a table can hold either: status 200 gives "OK 200",
// and a failure gives its display text.
std::string error_of(const VResult<HttpResponse>& r) { return r ? "OK " + std::to_string(r->status) : r.error().display(); }

std::optional<std::string> header(const HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    // The match is exact and the first one wins, so callers pass names in lower case and see the
    // earliest of repeated headers.
    if (n == name) return v;
  }
  return std::nullopt;
}

fixtures::TargetServer& plain_server() {
  // The server starts at the first call and is shared by the tests after it, so cookies it sets in
  // the shared client outlast a single test.
  static TargetServer server;
  return server;
}

// A GET of the fixture's `path` read as a stream under `id`, its text not
// compressed (the fixture would compress text otherwise).
RequestSpec streamed_get(const std::string& path, const std::string& id) {
  RequestSpec spec = get(plain_server().url(path));
  spec.headers = {{"Accept-Encoding", "identity"}};
  spec.stream = true;
  spec.stream_id = id;
  return spec;
}

fixtures::TestCerts& certs() {
  // The certificates are made once, at first use. They live until the program ends, which keeps
  // the pointers given to TLS servers valid.
  static fixtures::TestCerts made;
  return made;
}

// Private key and certificate travel in one PEM text, the form that identity_pem takes.
std::string identity_pem() { return certs().read("client.key") + "\n" + certs().read("client.crt") + "\n"; }

}  // namespace

TEST(HttpBodies, TextBase64AndHeaderShaping) {
  auto text = run(get(plain_server().url("/echo")));
  ASSERT_TRUE(text.ok()) << error_of(text);
  EXPECT_EQ(text->status, 200);
  // A body is reported either as text or as bytes: here body_bytes is absent, and for /bytes the
  // text is empty instead.
  EXPECT_FALSE(text->body_bytes.has_value());
  EXPECT_NE(text->body.find("METHOD GET"), std::string::npos);

  auto bytes = run(get(plain_server().url("/bytes")));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->body, "");
  ASSERT_TRUE(bytes->body_bytes.has_value());
  std::string all;
  // The expected body holds all 256 byte values in order, the NUL byte included.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*bytes->body_bytes, all);
  // Both searches must land on the same position, so the field's value has to begin with AAECAwQF,
  // which is base64 for the bytes 0 to 5.
  EXPECT_EQ(codec::write(*bytes).find("\"body_base64\":\"AAECAwQF"), codec::write(*bytes).find("\"body_base64\""));

  auto latin = run(get(plain_server().url("/latin1")));
  ASSERT_TRUE(latin.ok());
  // A byte that is not valid UTF-8 becomes U+FFFD, and the text around it stays as it was.
  EXPECT_EQ(latin->body, "caf\xef\xbf\xbd ok");
  // The header is expected to be present with an empty value; a header left out would give nullopt
  // and fail here. A tab, as in the next check, is kept.
  EXPECT_EQ(header(*latin, "x-bin"), "");
  EXPECT_EQ(header(*latin, "x-plain"), "ok\tfine");
  std::vector<std::string> multi;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 0; i < latin->headers.size(); ++i) {
    if (latin->headers[i].first == "x-multi") {
      if (multi.empty()) first = i;
      last = i;
      multi.push_back(latin->headers[i].second);
    }
  }
  EXPECT_EQ(multi, (std::vector<std::string>{"one", "two"}));
  // The repeated header must stay as two neighbouring entries in the order received, neither
  // joined into one nor moved apart.
  EXPECT_EQ(last, first + 1);
  // Lowering a name that is already in lower case changes nothing, so this shows that the names
  // arrive lowered.
  for (const auto& [name, value] : latin->headers) EXPECT_EQ(name, unicode::ascii_lower(name));
}

TEST(HttpBodies, HeaderNamesAreCleanedAsValuesAre) {
  TargetServer server;
  server.raw().Get("/odd", [](const httplib::Request&, httplib::Response& res) {
    // The first name holds bytes that are not UTF-8. The second is valid UTF-8 but not ASCII.
    res.set_header("X-\xff\xfe", "v");
    res.set_header("X-Caf\xc3\xa9", "w");
    res.set_header("X-Fine", "ok");
    res.set_content("x", "text/plain");
  });
  auto r = run(get(server.url("/odd")));
  ASSERT_TRUE(r.ok()) << error_of(r);
  std::vector<std::pair<std::string, std::string>> cleaned;
  for (const auto& [name, value] : r->headers) {
    // A name that cannot be kept is expected as an empty string beside its value, so the filter
    // has to let empty names through.
    if (name.empty() || name.starts_with("x-")) cleaned.emplace_back(name, value);
  }
  EXPECT_EQ(cleaned, (std::vector<std::pair<std::string, std::string>>{{"", "w"}, {"", "v"}, {"x-fine", "ok"}}));
  EXPECT_TRUE(unicode::is_valid_utf8(codec::write(*r)));
}

TEST(HttpRequests, HeadersAreSentAsWrittenAndNothingIsAdded) {
  // The capture keeps the request's raw bytes, so order, spelling and spacing can be compared,
  // which a parsed request would not show.
  fixtures::RawCapture capture;
  RequestSpec spec = get(capture.url("/path?q=1"));
  spec.method = "post";
  spec.body = "payload";
  // The list covers an empty value, which goes out as "X-Empty:", a name given twice in two
  // spellings, which goes out twice, and a blank name, which is dropped.
  spec.headers = {{"X-Empty", ""}, {"X-Twice", "1"}, {" ", "dropped"}, {"x-twice", "2"}};
  ExecuteExtras extras;
  extras.extra_headers = {{"Authorization", "Bearer t"}};
  spec.max_redirects = 10;  // a dedicated client: no cookies from other tests
  auto r = run(spec, extras);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(capture.request(), "POST /path?q=1 HTTP/1.1\r\nHost: " + capture.url("").substr(7) +
                                   "\r\nUser-Agent: " + std::string(http_engine::kUserAgent) +
                                   "\r\nAccept-Encoding: gzip, deflate, br\r\nX-Empty:\r\nX-Twice: 1\r\nx-twice: 2"
                                   "\r\nAuthorization: Bearer t\r\nContent-Length: 7\r\n\r\npayload");

  // The shared client keeps the cookies of earlier requests; a dedicated one starts empty.
  ASSERT_TRUE(run(get(plain_server().url("/latin1"))).ok());
  fixtures::RawCapture shared;
  ASSERT_TRUE(run(get(shared.url("/"))).ok());
  // Cookies are not bound to a port, so the one kept from the plain server also goes to this
  // capture, another server on the same host.
  EXPECT_NE(shared.request().find("\r\nCookie: a=1\r\n"), std::string::npos);

  // An empty body is not sent.
  fixtures::RawCapture second;
  spec = get(second.url("/"));
  spec.body = "";
  // With decompression off, no Accept-Encoding is sent. The head expected below has no Cookie line
  // either, though the shared client holds a=1 by now.
  spec.decompress = false;
  ASSERT_TRUE(run(spec).ok());
  EXPECT_EQ(second.request(), "GET / HTTP/1.1\r\nHost: " + second.url("").substr(7) + "\r\nUser-Agent: " +
                                  std::string(http_engine::kUserAgent) + "\r\n\r\n");
}

// Cookies of requests that name no jar go back in the order RFC 6265 5.4 gives
// (longer paths first, then earlier creation first), through redirects too,
// in the shared client and in a client of one request alike.
TEST(HttpRequests, CookiesWithoutAJarGoBackInTheOrderTheyWereSet) {
  TargetServer server;
  server.raw().Get("/order/set", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "foo1=" + req.get_param_value("v") + "; Path=/order");
    res.set_header("Set-Cookie", "foo2=bar2; Path=/order");
    // This cookie is set third, but its path is the longest, so it must come back first. The other
    // three share a path and keep the order in which they were set.
    res.set_header("Set-Cookie", "deep=1; Path=/order/echo");
    res.set_header("Set-Cookie", "foo3=bar3; Path=/order");
    res.set_redirect("/order/echo");
  });
  server.raw().Get("/order/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  for (const bool dedicated : {false, true}) {
    RequestSpec spec = get(server.url("/order/set?v=bar1"));
    if (dedicated) spec.max_redirects = 10;
    auto r = run(spec);
    ASSERT_TRUE(r.ok()) << error_of(r);
    // The check looks at the beginning because the shared client may hold cookies of other tests.
    // One with path "/", such as a=1, sorts behind these longer paths.
    EXPECT_TRUE(r->body.starts_with("deep=1; foo1=bar1; foo2=bar2; foo3=bar3")) << r->body << (dedicated ? " (one request's client)" : " (shared)");
  }
  // A cookie set again keeps its place; the shared client remembers the first round.
  auto again = run(get(server.url("/order/set?v=new")));
  ASSERT_TRUE(again.ok()) << error_of(again);
  // Setting foo1 again changes its value but not its creation time, so it still comes before foo2.
  EXPECT_TRUE(again->body.starts_with("deep=1; foo1=new; foo2=bar2; foo3=bar3")) << again->body;
  // A Cookie header of the request's own is sent instead.
  RequestSpec own = get(server.url("/order/echo"));
  own.headers = {{"Cookie", "mine=1"}};
  auto mine = run(own);
  ASSERT_TRUE(mine.ok()) << error_of(mine);
  // The whole body is compared here, so a stored cookie added to the request's own header would
  // fail the test.
  EXPECT_EQ(mine->body, "mine=1");
}

TEST(HttpRequests, InvalidMethodsAndHeadersFailBeforeSending) {
  struct Case {
    std::string method;
    codec::Pairs headers;
    std::string error;
  };
  // The name's error shows control characters as escapes, while the value's error leaves the value
  // out. The value with a NUL needs its length given, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"GE T", {}, "http error: invalid method: GE T"},
      {"", {}, "http error: invalid method: "},
      {"GET", {{"Bad Name", "v"}}, "http error: invalid header name \"Bad Name\""},
      {"GET", {{"X-A\r\nInjected", "v"}}, "http error: invalid header name \"X-A\\x0d\\x0aInjected\""},
      {"GET", {{"X-A", "v\r\nInjected: 1"}},
       "http error: invalid value for header \"X-A\": it holds a line break or a NUL byte"},
      {"GET", {{"X-A", std::string("a\0b", 3)}},
       "http error: invalid value for header \"X-A\": it holds a line break or a NUL byte"},
  };
  for (const Case& c : cases) {
    // The target is a running server, so a request that slipped through would show up as a status
    // and not as a connection failure.
    RequestSpec spec = get(plain_server().url("/echo"));
    spec.method = c.method;
    spec.headers = c.headers;
    EXPECT_EQ(error_of(run(spec)), c.error);
  }
}

TEST(HttpDecoding, OnAndOff) {
  const std::string& text = fixtures::compressible_text();
  for (const char* codec_name : {"gzip", "deflate", "br"}) {
    RequestSpec spec = get(plain_server().url(std::string("/compressed/") + codec_name));
    auto decoded = run(spec);
    ASSERT_TRUE(decoded.ok()) << error_of(decoded);
    EXPECT_EQ(decoded->body, text) << codec_name;
    spec.decompress = false;
    // The same request without decoding shows that the server did compress. Otherwise the first
    // comparison would pass on plain text.
    auto raw = run(spec);
    ASSERT_TRUE(raw.ok());
    EXPECT_NE(raw->body, text) << codec_name;
    EXPECT_LT(raw->body.size(), text.size() / 2) << codec_name;
  }
  RequestSpec spec = get(plain_server().url("/echo"));
  spec.decompress = false;
  auto echo = run(spec);
  ASSERT_TRUE(echo.ok());
  // The fixture echoes the request's headers, so this checks what was asked for: without decoding,
  // no encoding is offered.
  EXPECT_EQ(echo->body.find("Accept-Encoding"), std::string::npos) << echo->body;
}

TEST(HttpRedirects, LimitsAndPolicy) {
  struct Case {
    int hops;
    std::optional<std::size_t> max;
    bool follow;
    std::string outcome;
  };
  // No limit and a limit of 0 both mean 10. The limit itself is still allowed: with 3, three hops
  // succeed and the fourth fails. A redirect that is not followed is returned as the answer,
  // status 302.
  const Case cases[] = {
      {10, std::nullopt, true, "OK 200"},
      {11, std::nullopt, true, "http error: too many redirects: more than 10 followed"},
      {3, 3, true, "OK 200"},
      {4, 3, true, "http error: too many redirects: more than 3 followed"},
      {11, 0, true, "http error: too many redirects: more than 10 followed"},
      {1, 3, false, "OK 302"},
      {1, std::nullopt, false, "OK 302"},
  };
  for (const Case& c : cases) {
    RequestSpec spec = get(plain_server().url("/redirect/" + std::to_string(c.hops)));
    spec.max_redirects = c.max;
    spec.follow_redirects = c.follow;
    EXPECT_EQ(error_of(run(spec)), c.outcome) << c.hops;
  }
}

TEST(HttpRedirects, MethodsBodiesAndCredentialsAcrossHops) {
  // This second server differs from the first in its port alone, and that is already enough to
  // count as another origin.
  TargetServer other;
  struct Case {
    int status;
    std::string to;
    bool keeps_post;
    bool keeps_credentials;
  };
  // Status 302 and 303 turn a POST into a GET without a body, while 307 and 308 repeat it. Whether
  // credentials stay depends on the target's origin and not on the status.
  const Case cases[] = {
      {303, "/echo", false, true},
      {302, "/echo", false, true},
      {307, "/echo", true, true},
      {308, other.url("/echo"), true, false},
      {302, other.url("/echo"), false, false},
  };
  for (const Case& c : cases) {
    RequestSpec spec = get(plain_server().url("/go?status=" + std::to_string(c.status) + "&to=" + c.to));
    spec.method = "POST";
    spec.body = "the body";
    spec.headers = {{"Authorization", "Basic dTpw"}, {"X-Kept", "yes"}};
    spec.max_redirects = 10;  // a dedicated client, whose connections close with it
    ExecuteExtras extras;
    // Headers added through the extras count as credentials, whatever their name: X-Api-Key has to
    // vanish at another origin, while X-Kept from the request's own list stays.
    extras.extra_headers = {{"X-Api-Key", "k"}};
    auto r = run(spec, extras);
    ASSERT_TRUE(r.ok()) << error_of(r);
    const std::string& echo = r->body;
    EXPECT_NE(echo.find(c.keeps_post ? "METHOD POST" : "METHOD GET"), std::string::npos) << c.status << echo;
    // The echo puts the body after an empty line, so a body that was dropped cannot pass for a
    // header's text.
    EXPECT_EQ(echo.ends_with("\n\nthe body"), c.keeps_post) << echo;
    EXPECT_EQ(echo.find("Authorization: Basic dTpw") != std::string::npos, c.keeps_credentials) << echo;
    EXPECT_EQ(echo.find("X-Api-Key: k") != std::string::npos, c.keeps_credentials) << echo;
    EXPECT_NE(echo.find("X-Kept: yes"), std::string::npos);
  }
}

// Only the status line begins a head: a header line that looks like one
// (in any spelling) neither drops the header lines before it nor changes
// which Location a redirect follows, which is the first.
TEST(HttpRedirects, OnlyTheStatusLineBeginsAHead) {
  // With a colon each: libcurl refuses a header line without one.
  const std::vector<std::string> between = {"HTTP/x: y", "HTTP/1.1: 200 OK", "HTTP/2: 302", "http/1.1 200 OK: x",
                                            "HTTP/1.0 100: Continue", "HTTP/x: y\r\nHTTP/1.1 301: Moved"};
  // The second variant puts an interim 100 answer in front, with an X-Before and a Location of its
  // own. Neither may leak into the final answer.
  const std::vector<std::string> interims = {"", "HTTP/1.1 100 Continue\r\nX-Before: interim\r\nLocation: /here/interim\r\n\r\n"};
  std::vector<std::string> heads;
  for (const std::string& interim : interims) {
    for (const std::string& middle : between) {
      // Each round adds a 200 head and then a 302 head, so even indexes are plain answers and odd
      // ones redirects. Two interims times six lines times two gives 24 heads.
      heads.push_back(interim + "HTTP/1.1 200 OK\r\nX-Before: 1\r\n" + middle + "\r\nX-After: 2\r\n");
      heads.push_back(interim + "HTTP/1.1 302 Found\r\nLocation: /here/first\r\n" + middle + "\r\nLocation: /here/second\r\n");
    }
  }
  // The callback returns the path it is given, so the body of a followed redirect tells which
  // Location was taken.
  fixtures::RawHeads server(heads, [](const std::string& path) { return path; });
  for (std::size_t c = 0; c < heads.size(); ++c) {
    const auto r = run(get(server.base(c)));
    ASSERT_TRUE(r.ok()) << heads[c] << error_of(r);
    if (c % 2 == 0) {
      // The helper returns the first match, so an X-Before left over from the interim answer would
      // show as "interim" here.
      EXPECT_EQ(header(*r, "x-before"), "1") << heads[c];
      EXPECT_EQ(header(*r, "x-after"), "2") << heads[c];
    } else {
      // The 302 heads name /here/first before the odd line and /here/second after it, so the body
      // shows whether that line made the client forget the first.
      EXPECT_EQ(r->body, "/here/first") << heads[c];
    }
  }
}

TEST(PrivateHostGuard, RefusesPrivateTargetsBeforeConnecting) {
  // The second of each pair is the host as the message names it: brackets are gone and odd
  // spellings are resolved. In 0x7f.1 the hex part is 127 and the 1 fills the last three bytes,
  // which gives 127.0.0.1.
  for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
           {"http://10.1.2.3/", "10.1.2.3"},
           {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1"},
           {"http://printer.local/", "printer.local"},
           {plain_server().url("/secret"), "127.0.0.1"},
           {"http://0x7f.1:" + std::to_string(plain_server().port()) + "/secret", "127.0.0.1"}}) {
    RequestSpec spec = get(url);
    spec.guard_private_hosts = true;
    EXPECT_EQ(error_of(run(spec)), "http error: " + http_engine::guard_message(host)) << url;
  }
}

TEST(PrivateHostGuard, RefusesANameThatResolvesToLoopbackAtConnectTime) {
  const std::string name = fixtures::loopback_name();
  if (name.empty()) GTEST_SKIP() << "no host name here resolves to loopback";
  RequestSpec spec = get("http://" + name + ":" + std::to_string(plain_server().port()) + "/secret");
  // This unguarded run proves that the name reaches the server, so the refusal below is the
  // guard's work and not a failed lookup.
  ASSERT_EQ(error_of(run(spec)).substr(0, 2), "OK") << "the name must reach the server unguarded";
  spec.guard_private_hosts = true;
  // The message repeats the name that was asked for, not the address found behind it.
  EXPECT_EQ(error_of(run(spec)), "http error: " + http_engine::guard_message(name));
}

TEST(PrivateHostGuard, RefusesARedirectToLoopback) {
  // A forward proxy that answers for a public name with a redirect to loopback.
  TargetServer proxy;
  const std::string target = plain_server().url("/secret");
  proxy.raw().Get(".*", [target](const httplib::Request& req, httplib::Response& res) {
    // A client names the full URL to a forward proxy, so the host can be found in the target.
    // Other targets get plain text, which lets the unguarded run end in 200 if the second hop
    // comes through the proxy as well.
    if (req.target.find("public.example") == std::string::npos) return res.set_content("secret", "text/plain");
    res.status = 302;
    res.set_header("Location", target);
  });
  RequestSpec spec = get("http://public.example/start");
  spec.proxy = custom_proxy("127.0.0.1:" + std::to_string(proxy.port()));
  spec.guard_private_hosts = true;
  // The refused host is the one in the Location, so the first hop was allowed and the guard ran
  // again for the second.
  EXPECT_EQ(error_of(run(spec)), "http error: " + http_engine::guard_message("127.0.0.1"));
  spec.guard_private_hosts = false;
  EXPECT_EQ(error_of(run(spec)), "OK 200");
}

TEST(PrivateHostGuard, ARedirectToBytesThatAreNotUtf8IsRefusedInValidText) {
  TargetServer proxy;
  proxy.raw().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // The host ends in .local, which is refused by name, and begins with two bytes that are not
    // UTF-8.
    res.set_header("Location", "http://\xff\xfe.local/x");
  });
  RequestSpec spec = get("http://public.example/start");
  spec.proxy = custom_proxy("127.0.0.1:" + std::to_string(proxy.port()));
  spec.guard_private_hosts = true;
  const std::string refused = error_of(run(spec));
  // Each of the two bad bytes is shown as one U+FFFD, while the private suffix stays readable.
  EXPECT_EQ(refused,
            "http error: blocked by SSRF policy: this collection was shared with you, so it may not target the "
            "private/internal host \"\xef\xbf\xbd\xef\xbf\xbd.local\" (#465)");
  EXPECT_TRUE(unicode::is_valid_utf8(refused)) << refused;
  spec.guard_private_hosts = false;  // the client's own failure text is valid UTF-8 too
  const std::string failed = error_of(run(spec));
  EXPECT_TRUE(failed.starts_with("http error: ")) << failed;
  EXPECT_TRUE(unicode::is_valid_utf8(failed)) << failed;
}

// libcurl drops invisible characters from a name before it tells a proxy the
// host; the guard tests the host that the proxy is told.
TEST(PrivateHostGuard, InvisibleCharactersDoNotHideAPrivateHostFromAProxy) {
  // The URLs below hold characters outside ASCII, so the test needs a UTF-8 character locale and
  // stops if it cannot have one.
  ScopedProcessCharacterLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  TargetServer proxy;
  // The proxy's handler runs on a server thread and adds to the list, hence the lock there.
  std::mutex lock;
  std::vector<std::string> told;
  proxy.raw().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(lock);
    told.push_back(req.target);
    res.set_content("instance metadata", "text/plain");
  });
  struct Case {
    std::string url;
    std::string host;
  };
  // The first two cases hide U+2064 behind an address, once raw and once percent-encoded. In the
  // last, U+3000 turns into an ordinary space and U+200B disappears, which leaves "s .localhost".
  const Case cases[] = {
      {"http://169.254.169.254\u2064/latest/meta-data/", "169.254.169.254"},
      {"http://169.254.169.254%E2%81%A4/latest/meta-data/", "169.254.169.254"},
      {"http://localhost\u2064/", "localhost"},
      {"http://s\u3000.loca\u200Blhost/", "s .localhost"},
  };
  for (const Case& c : cases) {
    RequestSpec spec = get(c.url);
    spec.proxy = custom_proxy("127.0.0.1:" + std::to_string(proxy.port()));
    spec.guard_private_hosts = true;
    EXPECT_EQ(error_of(run(spec)), "http error: " + http_engine::guard_message(c.host)) << c.url;
  }
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(told.empty()) << told.front();
  // Unguarded, the proxy is told the converted host.
  RequestSpec spec = get(cases[0].url);
  spec.proxy = custom_proxy("127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(error_of(run(spec)), "OK 200");
  // The list holds exactly this one target, so the guarded runs before it told the proxy nothing.
  EXPECT_EQ(told, (std::vector<std::string>{"http://169.254.169.254/latest/meta-data/"}));
}

TEST(HttpStreaming, BatchesPiecesAndFinishes) {
  struct Case {
    std::string path;
    // Zero stands for "2 or 3 events"; other values are compared exactly.
    std::size_t events;
    std::optional<std::uint64_t> total;
  };
  // 10,000 bytes stay below the 16,384 that force an event, so one text event and the closing one
  // make 2. The three pieces of the binary body are reported one by one, which makes 4, and its
  // length is not announced, so the total is empty.
  const Case cases[] = {
      {"/text?size=10000", 2, 10000},
      {"/text?size=20000", 0, 20000},  // 2 or 3: how the bytes are cut on the way decides
      {"/chunks?count=3&size=100&pause=80&type=application/octet-stream", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    Events events;
    const RequestSpec spec = streamed_get(c.path, "s1");
    ExecuteExtras extras;
    extras.app = events.handle();
    auto r = run(spec, extras);
    ASSERT_TRUE(r.ok()) << error_of(r);
    if (c.events > 0) {
      ASSERT_EQ(events.chunks.size(), c.events) << c.path;
    } else {
      ASSERT_GE(events.chunks.size(), 2u);
      ASSERT_LE(events.chunks.size(), 3u);
    }
    std::string text;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < events.chunks.size(); ++i) {
      const StreamChunk& e = events.chunks[i];
      EXPECT_EQ(e.id, "s1");
      EXPECT_EQ(e.status, 200);
      EXPECT_EQ(e.total, c.total);
      EXPECT_FALSE(e.sse);
      // The closing event must be the last one, and no earlier event may claim to be done.
      EXPECT_EQ(e.done, i + 1 == events.chunks.size());
      EXPECT_GE(e.received, previous);
      previous = e.received;
      text += e.text;
    }
    // The closing event carries no text, so text still waiting at the end has to go out in an
    // event before it.
    EXPECT_EQ(events.chunks.back().text, "");
    if (!r->body_bytes) {
      EXPECT_EQ(text, r->body);
      if (c.total == 20000u) {
        // The body is 20,000 bytes long, so the first event is due while some of it may still be
        // on the way, and that event must not be the closing one.
        EXPECT_GE(events.chunks.front().received, 16384u) << "more than 16,383 waiting bytes are due at once";
        EXPECT_FALSE(events.chunks.front().done);
      }
    } else {
      EXPECT_EQ(text, "");
      // A body that is not text sends counts without content. The pause of 80 ms keeps the pieces
      // of 100 bytes apart, so the counts run 100, 200, 300.
      EXPECT_EQ(events.chunks[0].received, 100u);
      EXPECT_EQ(events.chunks[2].received, 300u);
    }
  }
}

// A large body that is not text reports its progress with every piece the
// client hands over (8 MiB arrive in many of them), each with a larger count.
TEST(HttpStreaming, ABodyThatIsNotTextReportsEveryPiece) {
  Events events;
  // The URL asks for 8192 KiB, which is 8,388,608 bytes, the 8 << 20 of the checks below.
  RequestSpec spec = get(plain_server().url("/big?kib=8192"));
  spec.stream = true;
  ExecuteExtras extras;
  extras.app = events.handle();
  auto r = run(spec, extras);
  ASSERT_TRUE(r.ok()) << error_of(r);
  ASSERT_TRUE(r->body_bytes.has_value());
  ASSERT_GE(events.chunks.size(), 3u);
  std::uint64_t previous = 0;
  // The last event is left out of the loop: it closes the stream and may repeat the count of the
  // one before it.
  for (std::size_t i = 0; i + 1 < events.chunks.size(); ++i) {
    const StreamChunk& e = events.chunks[i];
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.total, 8u << 20);
    EXPECT_FALSE(e.done);
    EXPECT_GT(e.received, previous) << "event " << i << " reports no new piece";
    previous = e.received;
  }
  EXPECT_EQ(events.chunks.back().received, 8u << 20);
  EXPECT_TRUE(events.chunks.back().done);
}

// A server that sends an event stream (every event of which the page must see)
// or a body that is not text (each piece's progress a small event) at full
// loopback speed while the page takes nothing: what waits for the page stays
// at the stream's backlog, counted in the body bytes the events report, and
// the stream goes on (to its end) once the page takes its events.
TEST(HttpStreaming, AnEventStreamIsReadOnlyAsFastAsThePageTakesItsEvents) {
  for (const char* type : {"text/event-stream", "application/octet-stream", "image/png"}) {
    const fixtures::HoldingPage page;
    RequestSpec spec = get(plain_server().url(std::string("/big?kib=98304&type=") + type));
    spec.stream = true;
    spec.stream_id = "held";
    ExecuteExtras extras;
    extras.app = page.handle();
    // The transfer runs on its own thread because it stalls while the page takes nothing. The
    // future is declared last and its destructor waits, so the objects the thread refers to
    // outlive it.
    auto sent = std::async(std::launch::async, [&] { return run(spec, extras); });
    page.expect_bounded_then_resumed(std::size_t{256} << 10, type);
    while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) page.take_all();
    const VResult<HttpResponse> r = sent.get();
    ASSERT_TRUE(r.ok()) << error_of(r);
    // 98,304 KiB are 96 MiB. The event stream arrives as text and the other types as bytes, so the
    // size is read from whichever is present.
    EXPECT_EQ(r->body_bytes ? r->body_bytes->size() : r->body.size(), std::size_t{96} << 20) << type;
  }
}

// A page that holds every event it is handed until told, and keeps their chunks.
class HoldingReader {
 public:
  AppHandle handle() {
    // The first callback, which gets no Held, ignores what it is given. The second keeps each Held
    // beside its chunk, so an event counts as untaken until the Held is destroyed.
    return AppHandle{[](std::string, std::string) {}, [this](std::string, std::string payload, events::Held held) {
                       auto chunk = codec::read_text<StreamChunk>(payload);
                       ASSERT_TRUE(chunk.ok()) << payload.substr(0, 200);
                       std::lock_guard guard(lock_);
                       // The size counted is that of the whole JSON payload, field names and
                       // escapes included, and so more than the text it carries.
                       bytes_ += payload.size();
                       chunks_.push_back(std::move(chunk).value());
                       held_.push_back(std::move(held));
                     }};
  }
  std::vector<StreamChunk> chunks() {
    std::lock_guard guard(lock_);
    // A copy made under the lock lets a test look at the chunks while the transfer may still be
    // adding to them.
    return chunks_;
  }
  std::size_t untaken_bytes() {
    std::lock_guard guard(lock_);
    return bytes_;
  }
  void take_all() {
    std::lock_guard guard(lock_);
    // Destroying the Held objects is what tells the sender that the events were taken. The chunks
    // stay, so a test can still join the text of the whole stream.
    held_.clear();
    bytes_ = 0;
  }

 private:
  std::mutex lock_;
  std::vector<StreamChunk> chunks_;
  std::vector<events::Held> held_;
  std::size_t bytes_ = 0;
};

std::string joined_text(const std::vector<StreamChunk>& chunks) {
  std::string text;
  for (const StreamChunk& c : chunks) text += c.text;
  return text;
}

// Other text is a preview of the body the answer carries whole: a server at
// full loopback speed is read to the end while the page takes nothing, what
// waits stays at the backlog and one preview piece, and the preview is the
// body's beginning, cut at characters, the last event telling the whole size.
TEST(HttpStreaming, ATextBodyIsReadAtFullSpeedWhileThePageTakesNothing) {
  for (const char* type : {"text/plain", "application/json"}) {
    HoldingReader page;
    const RequestSpec spec = streamed_get(std::string("/counted?kib=65536&type=") + type, "fast");
    ExecuteExtras extras;
    extras.app = page.handle();
    auto sent = std::async(std::launch::async, [&] { return run(spec, extras); });
    // Bounded so that a transfer waiting for the page fails here instead of hanging the suite.
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(120)), std::future_status::ready) << type << " waited for the page";
    const VResult<HttpResponse> r = sent.get();
    ASSERT_TRUE(r.ok()) << error_of(r);
    ASSERT_GE(r->body.size(), std::size_t{64} << 20) << type;
    // The page has taken nothing, so this is all it was handed. The count includes the JSON around
    // the text, so the bound has to leave room beyond the backlog itself.
    EXPECT_LE(page.untaken_bytes(), http_engine::kPreviewBacklog + 2 * http_engine::kPreviewPiece) << type;
    const std::vector<StreamChunk> chunks = page.chunks();
    ASSERT_GE(chunks.size(), 2u) << type;
    const std::string preview = joined_text(chunks);
    // The lower bound matters as much as the upper one, since an empty preview would pass the
    // comparison with the body's beginning.
    EXPECT_GE(preview.size(), http_engine::kPreviewBacklog / 2) << type;
    EXPECT_LT(preview.size(), r->body.size()) << type;
    EXPECT_TRUE(std::string_view(r->body).starts_with(preview)) << type;
    // The longest valid UTF-8 prefix is the whole preview, so its end does not cut a character in
    // two.
    EXPECT_EQ(unicode::valid_utf8_prefix(preview), preview.size()) << type;
    EXPECT_TRUE(chunks.back().done);
    // The preview stops early but the closing event still counts the whole body, so the page
    // learns how much there was.
    EXPECT_EQ(chunks.back().received, r->body.size());
    for (const StreamChunk& c : chunks) EXPECT_LE(c.text.size(), http_engine::kPreviewPiece);
  }
}

// A page that falls behind and then takes its events again gets the preview
// on from where it stood, with no gap: numbered lines paced over a second,
// the page holding everything for the first part of it.
TEST(HttpStreaming, ThePreviewGoesOnFromWhereItStoodOnceThePageTakesAgain) {
  HoldingReader page;
  // Forty pieces of 262,144 bytes, 25 ms apart, make 10 MiB in about a second.
  const RequestSpec spec = streamed_get("/chunks?count=40&size=262144&pause=25&type=text/plain", "behind");
  ExecuteExtras extras;
  extras.app = page.handle();
  auto sent = std::async(std::launch::async, [&] { return run(spec, extras); });
  // In 400 ms about 16 pieces, or 4 MiB, can arrive while the page holds everything. The rest
  // comes after it has begun to take events.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) page.take_all();
  const VResult<HttpResponse> r = sent.get();
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::vector<StreamChunk> chunks = page.chunks();
  const std::string preview = joined_text(chunks);
  // A gap where the preview went on would shift all text after it, so being the body's beginning
  // proves that nothing was left out between.
  EXPECT_TRUE(std::string_view(r->body).starts_with(preview));
  // While the page takes nothing, the preview stays near one backlog. A length above two can be
  // reached only with events sent after it began to take them.
  EXPECT_GT(preview.size(), 2 * http_engine::kPreviewBacklog) << "the preview did not go on after the page took its events";
  EXPECT_TRUE(chunks.back().done);
}

// A page that puts the body together itself (`body_after_stream`) is handed
// each byte once: the answer's body is what follows the text of the events
// it counts, and the two together are the body the server sent, whether the
// page took its events as they came or none until the body was whole.
TEST(HttpStreaming, ABodyAfterItsStreamLeavesOutWhatTheEventsCarried) {
  const std::string path = "/counted?kib=8192";
  // This run asks for nothing special, and its body is the reference that the split bodies are
  // compared with.
  const VResult<HttpResponse> plain = run(streamed_get(path, "plain"));
  ASSERT_TRUE(plain.ok()) << error_of(plain);
  EXPECT_EQ(plain->streamed_events, 0u) << "left out without being asked";
  for (const bool taking : {true, false}) {
    HoldingReader page;
    RequestSpec spec = streamed_get(path, "once");
    spec.body_after_stream = true;
    ExecuteExtras extras;
    extras.app = page.handle();
    auto sent = std::async(std::launch::async, [&] { return run(spec, extras); });
    while (sent.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      // In the second round the page takes nothing, so the preview stops early and a larger part
      // must come with the answer.
      if (taking) page.take_all();
    }
    const VResult<HttpResponse> r = sent.get();
    ASSERT_TRUE(r.ok()) << error_of(r);
    const std::vector<StreamChunk> chunks = page.chunks();
    // Events without text, such as the closing one, are not counted. The page has to add the
    // answer's body to the text of exactly these events.
    const auto with_text = std::count_if(chunks.begin(), chunks.end(), [](const StreamChunk& c) { return !c.text.empty(); });
    ASSERT_GT(with_text, 0) << taking;
    EXPECT_EQ(r->streamed_events, static_cast<std::uint64_t>(with_text)) << taking;
    EXPECT_LT(r->body.size(), plain->body.size()) << taking;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of several megabytes.
    EXPECT_TRUE(joined_text(chunks) + r->body == plain->body) << taking;
    EXPECT_TRUE(chunks.back().done);
    // The closing event tells how many bytes it left to the answer, and that must be the size of
    // the body that follows.
    EXPECT_EQ(chunks.back().skipped, r->body.size()) << taking;
    // The answer as the page reads it names the count; the body is what follows.
    const std::string written = codec::write(*r);
    EXPECT_NE(written.find("\"streamed_events\":" + std::to_string(with_text)), std::string::npos) << written.substr(0, 200);
  }
}

// Where the events' text is not the body's own bytes, the answer holds the
// body whole, as it would unasked: a released value hidden in it, bytes that
// are not UTF-8 within the preview or after it, an event stream (whose events
// are the answer as it happens, not a preview).
TEST(HttpStreaming, ABodyThatIsNotItsEventsTextComesWhole) {
  struct Case {
    const char* path;
    const char* released;
  };
  // The cases are a released value that occurs in the text, a bad byte at the start, a character
  // left unfinished at the end, and an event stream. An empty second field means that nothing was
  // released.
  for (const Case& c : {Case{"/counted?kib=4096", "line 12 caf"}, Case{"/counted?kib=4096&first=ff", ""},
                        Case{"/counted?kib=4096&last=c3", ""}, Case{"/sse-odd?pieces=6&first=41", ""}}) {
    ExecuteExtras extras;
    if (*c.released != '\0') extras.released.add(c.released);
    // The reference run has the same released value but no page yet, so both bodies have the value
    // hidden in the same way.
    const VResult<HttpResponse> unasked = run(streamed_get(c.path, "unasked"), extras);
    ASSERT_TRUE(unasked.ok()) << error_of(unasked);
    Events events;
    RequestSpec spec = streamed_get(c.path, "asked");
    spec.body_after_stream = true;
    extras.app = events.handle();
    const VResult<HttpResponse> r = run(spec, extras);
    ASSERT_TRUE(r.ok()) << error_of(r);
    // A count of 0 tells the page that the answer's body is complete and that no event text goes
    // in front of it.
    EXPECT_EQ(r->streamed_events, 0u) << c.path;
    EXPECT_TRUE(r->body == unasked->body) << c.path;
    std::lock_guard guard(events.lock);
    // Without this check the test would also pass if the engine had simply not streamed at all.
    EXPECT_GT(events.chunks.size(), 1u) << c.path << ": nothing was streamed";
  }
}

// An event stream whose first bytes no UTF-8 decoder takes (a stray
// continuation byte, a lead without its continuation, the start of a
// four-byte character never finished, a surrogate, an overlong form, 0xff)
// is reported piece by piece all the same: the stray bytes go out as U+FFFD
// and hold back nothing after them.
TEST(HttpStreaming, StrayBytesInAnEventStreamHoldBackNothing) {
  for (const char* first : {"ff", "80", "c3", "f09f", "eda080", "c0af", "ffff41"}) {
    Events events;
    RequestSpec spec = get(plain_server().url(std::string("/sse-odd?pieces=6&first=") + first));
    spec.stream = true;
    ExecuteExtras extras;
    extras.app = events.handle();
    const VResult<HttpResponse> r = run(spec, extras);
    ASSERT_TRUE(r.ok()) << error_of(r);
    std::lock_guard guard(events.lock);
    // Six pieces and the closing event make 7. Fewer would mean that pieces were held back and
    // sent together.
    ASSERT_GE(events.chunks.size(), 7u) << first;
    std::string joined;
    for (const StreamChunk& c : events.chunks) {
      // An event that carried several pieces at once would be longer than this, even if the number
      // of events were right.
      EXPECT_LE(c.text.size(), std::size_t{64}) << first << ": an event held back what came before it";
      joined += c.text;
    }
    EXPECT_EQ(joined, r->body) << first;
    EXPECT_TRUE(events.chunks.back().done);
    EXPECT_EQ(events.chunks.back().skipped, 0u);
  }
}

TEST(HttpStreaming, EventStreamSplitInsideACharacter) {
  Events events;
  RequestSpec spec = get(plain_server().url("/sse-split"));
  spec.stream = true;
  ExecuteExtras extras;
  extras.app = events.handle();
  auto r = run(spec, extras);
  ASSERT_TRUE(r.ok()) << error_of(r);
  // The four are the text before the split character, the rest of that event, the second event and
  // the closing one.
  ASSERT_EQ(events.chunks.size(), 4u);
  EXPECT_EQ(events.chunks[0].text, "data: caf");
  // The character é is C3 A9 in UTF-8. Its first byte waits until the second has arrived, so the
  // previous event ends at "caf" and this one holds the whole character.
  EXPECT_EQ(events.chunks[1].text, "\xc3\xa9\n\n");
  EXPECT_EQ(events.chunks[2].text, "data: end\n\n");
  EXPECT_TRUE(events.chunks[3].done);
  for (const StreamChunk& e : events.chunks) {
    EXPECT_TRUE(e.sse);
    // The request names no stream id, and the events then carry an empty one.
    EXPECT_EQ(e.id, "");
  }
  EXPECT_EQ(r->body, "data: caf\xc3\xa9\n\ndata: end\n\n");
  // Without an application handle the body is read without events.
  EXPECT_TRUE(run(spec).ok());
}

TEST(HttpStreaming, AReadFailureEndsTheStreamWithoutADoneEvent) {
  Events events;
  RequestSpec spec = get(plain_server().url("/broken"));
  spec.headers = {{"Accept-Encoding", "identity"}};
  spec.stream = true;
  ExecuteExtras extras;
  extras.app = events.handle();
  const std::string failure = error_of(run(spec, extras));
  // The wording is libcurl's own for a body shorter than announced, so the test compares the
  // beginning and leaves out the byte counts.
  EXPECT_TRUE(failure.starts_with("http error: transfer closed with")) << failure;
  ASSERT_FALSE(events.chunks.empty());
  for (const StreamChunk& e : events.chunks) {
    // A page must not take a broken body for a whole one, so the failure is told by the result
    // alone and no event says done.
    EXPECT_FALSE(e.done);
    // The total is the length the server announced, although that many bytes did not arrive.
    EXPECT_EQ(e.total, 100000u);
  }
}

TEST(HttpStreaming, EventsReachThePageThroughTheEventChannel) {
  std::vector<std::pair<std::string, std::string>> delivered;
  // The sink writes to a local vector through a reference, so it is removed at the end of the
  // test, before the vector goes away.
  events::set_sink([&](const std::string& name, const std::string& payload) { delivered.emplace_back(name, payload); });
  events::set_ready(true);
  RequestSpec spec = get(plain_server().url("/sse-split"));
  spec.stream = true;
  spec.stream_id = "page";
  ExecuteExtras extras;
  extras.app = AppHandle::page();
  std::optional<VResult<HttpResponse>> outcome;
  // The request runs on another thread because this one has to pump the main loop, through which
  // the events reach the sink.
  std::thread task([&] { outcome.emplace(http_engine::execute(spec, extras)); });
  // This is an EXPECT so that the join below runs even after a failure; destroying a thread that
  // was not joined ends the program.
  EXPECT_TRUE(pump_until([&] { return delivered.size() == 4; }));
  task.join();
  ASSERT_TRUE(outcome && outcome->ok());
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[1].first, "vaviz-stream");
  // The count includes the first event: 9 bytes of "data: caf", then 2 for the é and 2 line
  // breaks, which makes 13. The total is null because the length was not announced.
  EXPECT_EQ(delivered[1].second,
            "{\"id\":\"page\",\"status\":200,\"text\":\"\xc3\xa9\\n\\n\",\"received\":13,\"total\":null,\"sse\":true,"
            "\"done\":false,\"skipped\":0}");
  events::set_sink(nullptr);
}

TEST(HttpTimeouts, InheritedPerReadLimitAndOwnTotalLimit) {
  // Ten pieces 150 ms apart: 1.35 s in all, never 400 ms without data.
  RequestSpec spec = get(plain_server().url("/chunks?count=10&size=10&pause=150"));
  spec.headers = {{"Accept-Encoding", "identity"}};
  spec.stream = true;
  spec.timeout_ms = 400;
  // An inherited limit applies to each wait for data. The pauses of 150 ms stay below 400 ms, so
  // the long transfer passes.
  spec.timeout_inherited = true;
  EXPECT_EQ(error_of(run(spec)), "OK 200");

  // The same 400 ms now cover the whole transfer, which needs 1.35 s, so it is cut off in the
  // middle.
  spec.timeout_inherited = false;
  const std::string cut = error_of(run(spec));
  EXPECT_TRUE(cut.starts_with("http error: Operation timed out after")) << cut;

  // One pause of 700 ms is longer than the 300 ms allowed per read. The message is the engine's
  // own and names the limit, unlike libcurl's text above.
  spec = get(plain_server().url("/chunks?count=2&size=10&pause=700"));
  spec.headers = {{"Accept-Encoding", "identity"}};
  spec.stream = true;
  spec.timeout_ms = 300;
  spec.timeout_inherited = true;
  EXPECT_EQ(error_of(run(spec)), "http error: operation timed out: nothing received for 300 ms");

  spec.timeout_ms = 0;  // no limit at all
  EXPECT_EQ(error_of(run(spec)), "OK 200");
}

// A wait for the page is no silence of the server's: a stream the page holds
// for longer than its per-read limit goes on to its end once the page takes
// its events again, whichever kind of body waits.
TEST(HttpTimeouts, AWaitForThePageIsNoSilenceOfTheServer) {
  for (const char* type : {"application/octet-stream", "text/event-stream"}) {
    const fixtures::HoldingPage page;
    RequestSpec spec = get(plain_server().url(std::string("/big?kib=16384&type=") + type));
    spec.stream = true;
    spec.stream_id = "patient";
    spec.timeout_ms = 300;
    spec.timeout_inherited = true;
    ExecuteExtras extras;
    extras.app = page.handle();
    auto sent = std::async(std::launch::async, [&] { return run(spec, extras); });
    // The loop gives the backlog up to 2000 times 10 ms, about 20 s, to fill. Only then does the
    // transfer have to wait for the page.
    for (int i = 0; i < 2000 && page.untaken_bytes() < events::Backlog::kDefaultLimit; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(page.untaken_bytes(), events::Backlog::kDefaultLimit) << type;
    // One second is more than three times the limit of 300 ms. A transfer that took the wait for
    // the server's silence would have failed by now, and its future would be ready.
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << type << " did not wait";
    while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) page.take_all();
    const VResult<HttpResponse> r = sent.get();
    ASSERT_TRUE(r.ok()) << type << ": " << error_of(r);
    // The whole 16 MiB must arrive, so the wait neither ended the transfer early nor lost a part
    // of it.
    EXPECT_EQ(r->body_bytes ? r->body_bytes->size() : r->body.size(), std::size_t{16} << 20) << type;
  }
}

// A time-out beyond what the clock can count is no practical limit.
TEST(HttpTimeouts, HugeValuesMeanNoLimit) {
  // The second value, 9.3e12 ms, is 9.3e18 ns and no longer fits a signed 64-bit count, which ends
  // near 9.22e18. The next two lie on either side of 2^63, where a signed conversion would turn
  // negative, and the last is the largest value there is.
  const std::uint64_t huge[] = {1'000'000'000'000ULL, 9'300'000'000'000ULL, 9'223'372'036'854'775'807ULL, 9'223'372'036'854'775'809ULL,
                                18'446'744'073'709'551'615ULL};
  for (const std::uint64_t timeout : huge) {
    for (const bool inherited : {false, true}) {
      // The body takes about 50 ms, so a limit that wrapped to a negative or tiny value would cut
      // it off.
      RequestSpec spec = get(plain_server().url("/chunks?count=2&size=10&pause=50"));
      spec.stream = true;
      spec.timeout_ms = timeout;
      spec.timeout_inherited = inherited;
      EXPECT_EQ(error_of(run(spec)), "OK 200") << timeout << (inherited ? " per read" : " in all");
    }
  }
}

TEST(HttpTls, SelfSignedAndClientCertificates) {
  TargetServer tls(TargetServer::Tls::ServerOnly, &certs());
  RequestSpec spec = get(tls.url("/echo"));
  const std::string refused = error_of(run(spec));
  EXPECT_TRUE(refused.starts_with("http error: SSL certificate problem")) << refused;
  spec.verify_tls = false;
  EXPECT_EQ(error_of(run(spec)), "OK 200");

  TargetServer mutual(TargetServer::Tls::ClientCertificate, &certs());
  spec = get(mutual.url("/echo"));
  // With the server's certificate accepted unchecked, the failure below can come only from the
  // client certificate that is not sent.
  spec.verify_tls = false;
  EXPECT_TRUE(error_of(run(spec)).starts_with("http error: ")) << "a server that wants a certificate refuses none";
  ExecuteExtras extras;
  extras.identity_pem = SecretString(identity_pem());
  EXPECT_EQ(error_of(run(spec, extras)), "OK 200");

  struct Bad {
    std::string pem;
    std::string error;
  };
  // Each text fails at a later step than the one before: no certificate at all, a certificate
  // without a key, and a key that belongs to another certificate.
  const Bad bad[] = {
      {"not a pem", "http error: client certificate: no certificate found in the PEM text"},
      {certs().read("client.crt"), "http error: client certificate: no usable unencrypted private key found in the PEM text"},
      {certs().read("server.key") + certs().read("client.crt"),
       "http error: client certificate: the private key does not belong to the certificate"},
  };
  for (const Bad& b : bad) {
    ExecuteExtras wrong;
    wrong.identity_pem = SecretString(b.pem);
    // The request still points to the server that wants a certificate, but the texts are exact and
    // speak of the PEM, not of a failed handshake.
    EXPECT_EQ(error_of(run(spec, wrong)), b.error);
  }
}

TEST(HttpMultipart, BodiesAreByteExact) {
  fixtures::PeerDir dir;
  // The length is given because the content begins with a NUL byte, where a plain literal would
  // end. It shows that file bytes pass unchanged.
  dir.write("data.bin", std::string("\x00\x01zz", 4));
  dir.write("back\\slash.txt", "b");
  const std::string file = dir.path("data.bin");
  fixtures::RawCapture capture;
  RequestSpec spec = get(capture.url("/upload"));
  spec.method = "POST";
  spec.body = "ignored";
  // A blank name drops the part before its file is opened, so /nowhere does no harm. Blanks around
  // a path are trimmed, a blank content type counts as none, and a kind other than "file" in lower
  // case is sent as text even if it has a path.
  spec.multipart = std::vector<FormPart>{
      {"text", "text", "hello", std::nullopt, std::nullopt, std::nullopt},
      {"  ", "file", std::nullopt, "/nowhere", std::nullopt, std::nullopt},
      {"up", "file", std::nullopt, "  " + file + " ", std::nullopt, "application/x-thing"},
      {"named", "file", std::nullopt, file, " my \"name\".bin", "   "},
      {"text", "File", "second", file, std::nullopt, std::nullopt},
      {"win", "file", std::nullopt, dir.path("back\\slash.txt"), std::nullopt, std::nullopt},
  };
  auto r = run(spec);
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::string echo = capture.request();
  const std::string marker = "Content-Type: multipart/form-data; boundary=";
  const std::size_t at = echo.find(marker);
  ASSERT_NE(at, std::string::npos) << echo;
  // The boundary is not known beforehand, so it is cut from the header, from the end of the marker
  // to the carriage return.
  const std::string boundary = echo.substr(at + marker.size(), echo.find('\r', at) - at - marker.size());
  const std::string d = "--" + boundary + "\r\n";
  // A part without a content type gets no such line, not even a default. A quote in a file name
  // becomes %22, a leading blank stays, and of a name with a backslash only the part after it is
  // sent.
  const std::string expected = d + "Content-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n" + d +
                               "Content-Disposition: form-data; name=\"up\"; filename=\"data.bin\"\r\n"
                               "Content-Type: application/x-thing\r\n\r\n" +
                               std::string("\x00\x01zz", 4) + "\r\n" + d +
                               "Content-Disposition: form-data; name=\"named\"; filename=\" my %22name%22.bin\"\r\n\r\n" +
                               std::string("\x00\x01zz", 4) + "\r\n" + d +
                               "Content-Disposition: form-data; name=\"text\"\r\n\r\nsecond\r\n" + d +
                               "Content-Disposition: form-data; name=\"win\"; filename=\"slash.txt\"\r\n\r\nb\r\n--" +
                               boundary + "--\r\n";
  // The empty line in front fixes where the body begins, so stray bytes before the first boundary
  // would fail as well.
  EXPECT_TRUE(echo.ends_with("\r\n\r\n" + expected)) << echo;
  EXPECT_NE(echo.find("Content-Length: " + std::to_string(expected.size())), std::string::npos);

  // Only blank names: the plain body goes instead.
  spec.url = plain_server().url("/echo");
  // The blank part is dropped and no part is left, so the request falls back to the body that the
  // form had replaced.
  spec.multipart = std::vector<FormPart>{{" ", "text", "x", std::nullopt, std::nullopt, std::nullopt}};
  r = run(spec);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->body.ends_with("\n\nignored"));
}

// A form saved with a Content-Type of its own (a token request of a public
// collection names x-www-form-urlencoded) goes out as newman sends it: with the
// multipart type and its boundary only.
TEST(HttpMultipart, OneContentTypeWhateverTheRequestNames) {
  fixtures::RawCapture capture;
  RequestSpec spec = get(capture.url("/token"));
  spec.method = "POST";
  // Two spellings of the name are given, so the test fails if only one of them is removed.
  spec.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Kept", "1"}, {"content-type", "text/plain"}};
  spec.multipart = std::vector<FormPart>{{"grant_type", "text", "client_credentials", std::nullopt, std::nullopt, std::nullopt}};
  auto r = run(spec);
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::string echo = capture.request();
  // The text is cut at the first empty line, so Content-Type lines inside the form's parts are not
  // counted.
  const std::string head = unicode::ascii_lower(echo.substr(0, echo.find("\r\n\r\n")));
  std::size_t types = 0;
  // The line break in the search text ties a match to the start of a line, and each search goes on
  // one character after the last hit.
  for (std::size_t at = head.find("\r\ncontent-type:"); at != std::string::npos; at = head.find("\r\ncontent-type:", at + 1)) ++types;
  EXPECT_EQ(types, 1u) << echo;
  EXPECT_NE(head.find("\r\ncontent-type: multipart/form-data; boundary="), std::string::npos) << echo;
  EXPECT_NE(head.find("\r\nx-kept: 1"), std::string::npos) << echo;
}

TEST(HttpMultipart, ErrorTextsAndTheGuardedFileRule) {
  fixtures::PeerDir dir;
  dir.write("picked.txt", "picked");
  dir.write("other.txt", "other");
  struct Case {
    FormPart part;
    bool guarded;
    std::string error;
  };
  const std::string missing = dir.path("missing.txt");
  // Positions in the messages count from 0: in text/plain; a="x the quote is at 14 and x at 15, so
  // the carriage return after it is at 16. A backslash does not make a line break acceptable, but
  // a tab, an escaped quote and letters outside ASCII pass within quotes.
  const Case cases[] = {
      {{"f", "file", std::nullopt, "   ", std::nullopt, std::nullopt}, false,
       "http error: form-data part \"f\" has no file attached"},
      {{"f", "file", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false,
       "http error: form-data part \"f\" has no file attached"},
      {{"f", "file", std::nullopt, missing, std::nullopt, std::nullopt}, false,
       "http error: can't read \"" + missing + "\" for form-data part \"f\": No such file or directory"},
      {{"f", "file", std::nullopt, dir.dir.string(), std::nullopt, std::nullopt}, false,
       "http error: can't read \"" + dir.dir.string() + "\" for form-data part \"f\": Is a directory"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text"}, false,
       "http error: bad content type \"text\": a '/' is missing between the type and the subtype"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/plain; charset"}, false,
       "http error: bad content type \"text/plain; charset\": the media type ends before its parameter"},
      {{"f", "file", std::nullopt, dir.path("other.txt"), std::nullopt, std::nullopt}, true,
       "http error: form-data part \"f\" may not send \"" + dir.path("other.txt") +
           "\": this collection was shared with you, so it may send only files picked in this session"},
      {{"f", "file", std::nullopt, dir.path("picked.txt"), std::nullopt, std::nullopt}, true, "OK 200"},
      {{"f", "file", std::nullopt, dir.path("other.txt"), std::nullopt, "text/plain; charset=\"utf-8\""}, false,
       "OK 200"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/plain; a=\"x\r\nX-Evil: 1\r\n\""}, false,
       "http error: bad content type \"text/plain; a=\"x\r\nX-Evil: 1\r\n\"\": unexpected character U+000D at "
       "position 16 in the quoted parameter value"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/plain; a=\"x\\\nX-Evil: 1\""}, false,
       "http error: bad content type \"text/plain; a=\"x\\\nX-Evil: 1\"\": unexpected character U+000A at "
       "position 17 in the quoted parameter value"},
      {{"t", "text", "v", std::nullopt, std::nullopt, std::string("text/plain; a=\"\0\"", 17)}, false,
       "http error: bad content type \"" + std::string("text/plain; a=\"\0\"", 17) +
           "\": unexpected character U+0000 at position 15 in the quoted parameter value"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/plain; a=\"\x7f\""}, false,
       "http error: bad content type \"text/plain; a=\"\x7f\"\": unexpected character U+007F at position 15 in the "
       "quoted parameter value"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/pl\xc3\xa4in"}, false,
       "http error: bad content type \"text/pl\xc3\xa4in\": unexpected character '\xc3\xa4' at position 7 in the "
       "parameters"},
      {{"t", "text", "v", std::nullopt, std::nullopt, "text/plain; a=\"tab\there \\\" \xc3\xa4\""}, false, "OK 200"},
  };
  // The permission is given to the process-wide scope, and for this one file. The same other.txt
  // is refused in the guarded case and sent in the unguarded one.
  FileScope::process().allow_file(dir.path("picked.txt"));
  // A forward proxy that accepts every upload, so a guarded request can reach it under a public name.
  TargetServer proxy;
  proxy.raw().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  for (const Case& c : cases) {
    RequestSpec spec = get("http://public.example/upload");
    spec.method = "POST";
    spec.multipart = std::vector<FormPart>{c.part};
    spec.guard_private_hosts = c.guarded;
    spec.proxy = custom_proxy("127.0.0.1:" + std::to_string(proxy.port()));
    // The proxy answers 200 to whatever form reaches it, so an expected error must have been found
    // before the upload was sent.
    EXPECT_EQ(error_of(run(spec)), c.error);
  }
}
