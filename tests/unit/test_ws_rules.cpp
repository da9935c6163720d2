// The WebSocket client's rules without a network: the target authority, the
// egress proxy choice, the handshake's headers and subprotocols, the CONNECT
// exchange, and the records WsSpec and WsEvent.

#include <gtest/gtest.h>

#include <cstdlib>

#include <glib.h>

#include "character_locale.hpp"
#include "http/hosts.hpp"
#include "ws/ws_rules.hpp"
#include "ws/ws_types.hpp"

using namespace qm_vaviz;
using namespace qm_vaviz::ws_engine;

namespace {

// The displayed form carries a category prefix such as "http error: ", which message() leaves out.
// Tests that compare against message() therefore expect the shorter text.
std::string error_text(const VavizError& e) { return e.display(); }

// Sets and unsets environment variables for one scope, restoring them after.
class ScopedEnv {
 public:
  // Clears all eight proxy variables before setting the given ones, so a test does not depend on
  // the proxy settings of the machine it runs on. The environment belongs to the whole process, so
  // no other thread may read or change it while such an object is being made, used or destroyed.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : {"NO_PROXY", "no_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "ALL_PROXY", "all_proxy"}) {
      // The value is copied into a string before unsetenv, because the pointer from getenv need
      // not stay valid once the environment changes.
      const char* before = std::getenv(name);
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::unsetenv(name);
    }
    // Only the eight names above were saved. Another name passed in here would keep its new value
    // after the scope ends.
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again and not set to "", since the proxy rules
    // under test treat an empty variable differently from an absent one.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  // The names are kept as bare pointers, which works because they come from string literals that
  // outlive the object. No value means the variable was unset.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

ProxySpec custom(const char* url, std::optional<std::string> username = std::nullopt,
                 std::optional<std::string> bypass = std::nullopt) {
  ProxySpec p;
  p.mode = "custom";
  p.url = url;
  p.username = std::move(username);
  p.bypass = std::move(bypass);
  return p;
}

ProxySpec mode(const char* m) {
  ProxySpec p;
  p.mode = m;
  return p;
}

// Folds the three outcomes into one string: a refusal, a direct connection, or a proxy with its
// credentials. An absent user or password prints as "-", so it can be told from an empty one. The
// double dereference goes through the result first and the optional second, so both checks must
// come before it.
std::string egress_text(const VResult<std::optional<Egress>>& r) {
  if (!r) return "err " + r.error().display();
  if (!r->has_value()) return "direct";
  const Egress& e = **r;
  return e.host + " " + std::to_string(e.port) + " user=" + e.user.value_or("-") + " pass=" + e.pass.value_or("-");
}

}  // namespace

TEST(WsAuthority, Table) {
  struct Case {
    const char* url;
    std::string expected;  // "host port tls" or the error text
  };
  auto text = [](const VResult<Authority>& a) {
    if (!a) return a.error().display();
    return a->host + " " + std::to_string(a->port) + (a->tls ? " tls" : " plain");
  };
  // The scheme alone picks the default port, 443 for wss and 80 for ws, and an empty or blank port
  // falls back to it, while an explicit 0 is kept. Blanks around the digits and a single '+' are
  // accepted; "++80", a negative number, trailing letters and 65536, one above the 16-bit range,
  // are not. Without "://" the whole text counts as the scheme, so "ws" passes and also serves as
  // the host, while "example.com" is refused.
  const Case cases[] = {
      {"WSS://Example.COM/chat", "example.com 443 tls"},
      {"ws://example.com", "example.com 80 plain"},
      {"ws://user:pw@example.com:9000/x", "example.com 9000 plain"},
      {"ws://[::1]:9001/", "::1 9001 plain"},
      {"ws://[::1]/", "::1 80 plain"},
      {"ws://[::1]x/", "::1 80 plain"},
      {"ws://example.com:/", "example.com 80 plain"},
      {"ws://example.com: /", "example.com 80 plain"},
      {"ws://example.com: 8080 /", "example.com 8080 plain"},
      {"ws://example.com:+8080", "example.com 8080 plain"},
      {"ws://example.com:0", "example.com 0 plain"},
      {"ws", "ws 80 plain"},
      {"ws://example.com:65536", "http error: invalid port in \"ws://example.com:65536\""},
      {"ws://example.com:-1", "http error: invalid port in \"ws://example.com:-1\""},
      {"ws://example.com:80a", "http error: invalid port in \"ws://example.com:80a\""},
      {"ws://example.com:++80", "http error: invalid port in \"ws://example.com:++80\""},
      {"http://example.com", "http error: not a WebSocket URL: expected ws:// or wss://, got \"http\""},
      {"example.com", "http error: not a WebSocket URL: expected ws:// or wss://, got \"example.com\""},
      {"ws:///path", "http error: no host in WebSocket URL \"ws:///path\""},
  };
  // The URL is passed twice, once to be read and once to be quoted in errors. Here both are the
  // same; the next test tells them apart.
  for (const Case& c : cases) EXPECT_EQ(text(authority_of(c.url, c.url)), c.expected) << c.url;
}

TEST(WsAuthority, MessagesQuoteTheUrlAsThePageWroteIt) {
  // The first argument has its placeholder filled in, the second does not. Quoting the second
  // keeps the filled-in S3CRET out of the message.
  EXPECT_EQ(authority_of("ws://h:1x/?t=S3CRET", "ws://h:1x/?t={{tok}}").error().message(),
            "invalid port in \"ws://h:1x/?t={{tok}}\"");
  EXPECT_EQ(authority_of("https://h/", "{{scheme}}://h/").error().message(),
            "not a WebSocket URL: expected ws:// or wss://, got \"{{scheme}}\"");
}

TEST(WsEgress, RequestChoiceAndTheEnvironment) {
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> env;
    std::optional<ProxySpec> proxy;
    const char* host;
    bool tls;
    std::string expected;
  };
  // "off" beats the environment, while a blank custom URL falls through to it. The upper-case
  // spelling of a variable is asked first, and a variable that is set but empty still ends the
  // search: an empty https_proxy hides ALL_PROXY, and an empty NO_PROXY hides no_proxy. A lone "*"
  // in NO_PROXY bypasses the proxy for any host, but has no such effect inside a list. A username
  // given separately replaces the URL's user and drops its password too; a blank one leaves both
  // in place. A proxy URL without a port gets 8080.
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}}, mode("off"), "h", true, "direct"},
      {{}, custom(" proxy.example:3128 "), "h", false, "proxy.example 3128 user=- pass=-"},
      {{}, custom("http://proxy.example"), "h", false, "proxy.example 8080 user=- pass=-"},
      {{}, custom("http://u:p@px:1", "alice"), "h", false, "px 1 user=alice pass=-"},
      {{}, custom("http://u:p@px:1", " "), "h", false, "px 1 user=u pass=p"},
      {{}, custom("http://u%40x:p:a%40b@px:1"), "h", false, "px 1 user=u@x pass=p:a@b"},  // decoded once
      {{}, custom("http://u@px:1"), "h", false, "px 1 user=u pass=-"},
      // What precedes a "://" in the query is no scheme: an http proxy, as the HTTP requests read it.
      {{}, custom("alice:s3cret@px:3128/?next=http://x"), "h", false, "px 3128 user=alice pass=s3cret"},
      {{}, custom("http://proxy:3128", std::nullopt, "*.internal.example"), "api.internal.example", false, "direct"},
      {{}, custom("http://proxy:3128", std::nullopt, "*.internal.example"), "internal.example", false, "direct"},
      {{}, custom("http://proxy:3128", std::nullopt, "*.internal.example"), "xinternal.example", false,
       "proxy 3128 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}}, custom(" "), "h", false, "env 1 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}}, mode("System"), "h", false, "env 1 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}}, mode("CUSTOM"), "h", false, "env 1 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}, {"NO_PROXY", "*"}}, std::nullopt, "any.host", false, "direct"},
      {{{"HTTP_PROXY", "http://env:1"}, {"NO_PROXY", "*, example.com"}}, std::nullopt, "a.example.com", false, "direct"},
      {{{"HTTP_PROXY", "http://env:1"}, {"NO_PROXY", "*, example.com"}}, std::nullopt, "other.org", false,
       "env 1 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}, {"NO_PROXY", ""}, {"no_proxy", "example.com"}}, std::nullopt, "example.com",
       false, "env 1 user=- pass=-"},
      {{{"HTTP_PROXY", "http://env:1"}, {"no_proxy", " example.com , other.org "}}, std::nullopt, "x.other.org", false,
       "direct"},
      {{{"https_proxy", ""}, {"ALL_PROXY", "http://p:1"}}, std::nullopt, "h", true, "direct"},
      {{{"ALL_PROXY", "http://p:1"}}, std::nullopt, "h", true, "p 1 user=- pass=-"},
      {{{"HTTPS_PROXY", "http://secure:1"}, {"http_proxy", "http://plain:2"}}, std::nullopt, "h", false,
       "plain 2 user=- pass=-"},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}}, std::nullopt, "h", false,
       "upper 1 user=- pass=-"},
      {{}, std::nullopt, "h", true, "direct"},
      {{}, custom("HTTP://p"), "h", false, "p 8080 user=- pass=-"},
      {{}, custom("http://[fe80::1]:3128"), "h", false, "fe80::1 3128 user=- pass=-"},
      {{}, custom("http://[fe80::1]"), "h", false, "fe80::1 8080 user=- pass=-"},
      {{}, custom("http://Proxy.Example:1"), "h", false, "Proxy.Example 1 user=- pass=-"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the variables of one row are gone before the next one starts.
    ScopedEnv env(c.env);
    EXPECT_EQ(egress_text(resolve_egress(c.proxy, c.host, c.tls)), c.expected) << c.host;
  }
}

TEST(WsEgress, ProxiesATunnelCannotUseAreRefusedNamedWithoutUserInformation) {
  // The scheme goes directly in front of this text, which is why it begins with "://". For "://p"
  // the scheme is empty and the message reads "is ://".
  const std::string refusal_tail =
      "://, which the WebSocket dial cannot tunnel through. Refusing to connect directly, because that would send "
      "this traffic outside the proxy your HTTP requests use. Use an http:// proxy for WebSocket, or set the proxy "
      "mode to \"off\" for this request (#538).";
  struct Case {
    const char* url;
    std::string expected;
  };
  const Case cases[] = {
      {"https://p:443", "err http error: the configured egress proxy is https" + refusal_tail},
      {"socks5://p:1080", "err http error: the configured egress proxy is socks5" + refusal_tail},
      {"://p", "err http error: the configured egress proxy is " + refusal_tail},
      {"http://", "err http error: proxy \"http://\" is not a usable proxy URL"},
      {"http://:3128", "err http error: proxy \"http://:3128\" is not a usable proxy URL"},
      {"http://p:", "p 8080 user=- pass=-"},  // a ':' with no port after it names none, as for the HTTP requests
      {"http://p:+80", "err http error: proxy \"http://p:+80\" has an invalid port"},
      {"http://p: 1", "err http error: proxy \"http://p: 1\" has an invalid port"},
      {"http://user:pw@proxy:99999", "err http error: proxy \"http://proxy:99999\" has an invalid port"},
      // libcurl ends the user information at its first '@', this reading at its last: neither egress takes it.
      {"http://u:p:a@b@px:1", "err http error: proxy \"http://px:1\" is not a usable proxy URL"},
      // libcurl reads a scheme where none is followed by "://": neither takes it.
      {"http:/px:1", "err http error: proxy \"http:/px:1\" is not a usable proxy URL"},
  };
  for (const Case& c : cases) {
    ScopedEnv env({});
    EXPECT_EQ(egress_text(resolve_egress(custom(c.url), "h", false)), c.expected) << c.url;
  }
  // If this variable were read for a ws target, the socks5 URL would cause a refusal, so "direct"
  // proves that it was not consulted.
  ScopedEnv env({{"HTTPS_PROXY", "socks5://p:1080"}});
  EXPECT_EQ(egress_text(resolve_egress(std::nullopt, "h", false)), "direct") << "a wss variable is not read for ws";
}

// The WebSocket egress names a proxy URL it refuses the same way: no reading
// of the text leaves its password in the message.
TEST(WsEgress, RefusedProxyUrlsNeverShowTheirPassword) {
  const char* shapes[] = {
      "http:/alice:s3cret@127.0.0.1:99999/", "http:///alice:s3cret@127.0.0.1:99999/",
      "alice:s3cret@127.0.0.1:99999",        "http:\\\\alice:s3cret@127.0.0.1:99999",
      "http://alice:s3cret@x@127.0.0.1:1x",  "http://alice:s3cret@:1",
  };
  for (const char* shape : shapes) {
    ScopedEnv env({});
    const std::string text = egress_text(resolve_egress(custom(shape), "h", false));
    // The prefix check gives the next check its meaning: an answer such as "direct" would not
    // contain the password either, yet would say nothing about how refused URLs are quoted.
    EXPECT_TRUE(text.starts_with("err http error: proxy \"")) << shape << " gave " << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << shape << " gave " << text;
  }
}

TEST(WsEgress, BasicAuthorization) {
  EXPECT_EQ(basic_auth("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // An empty password still leaves the colon in place: "u:" is what gets encoded, giving dTo=.
  EXPECT_EQ(basic_auth("u", ""), "Basic dTo=");
}

TEST(WsHandshake, HeadersInOrderSubprotocolsReplaceTheirHeader) {
  const Authority target{"h", 80, false};
  // Only the headers, the subprotocols and the extra headers vary here. The argument passed as {}
  // maps header positions to the names to show in errors, which a later test uses.
  auto build = [&](codec::Pairs headers, std::vector<std::string> subprotocols, codec::Pairs extra = {}) {
    return handshake_request("ws://h/chat?x=1#frag", "h", target, headers, extra, {}, subprotocols);
  };
  auto r = build({{"X-A", "1"}, {"X-A", "2"}, {"Sec-WebSocket-Protocol", "a"}}, {" chat ", "", "\t", "superchat"},
                 {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target, "/chat?x=1");
  EXPECT_EQ(r->host, "h");
  // The request's headers come first in their own order, repeats included, then the extra ones,
  // then the subprotocols. These are trimmed, blank entries are dropped and the rest is joined
  // with ", ". The list replaces the request's own Sec-WebSocket-Protocol header, but only if
  // something is left after the blanks are dropped.
  EXPECT_EQ(r->headers, (codec::Pairs{{"X-A", "1"}, {"X-A", "2"}, {"Authorization", "Bearer t"},
                                      {"Sec-WebSocket-Protocol", "chat, superchat"}}));
  // Without subprotocols the request's own header goes out unchanged.
  EXPECT_EQ(build({{"sec-websocket-protocol", "a"}}, {" ", ""})->headers, (codec::Pairs{{"sec-websocket-protocol", "a"}}));

  // The Host value leaves out the port when it is the default, as for "h" on 80 above, and
  // otherwise adds it. An IPv6 address is handed over bare and gets its brackets here.
  EXPECT_EQ(handshake_request("ws://[::1]:9001", "::1", {"::1", 9001, false}, {}, {}, {}, {})->host, "[::1]:9001");
  // An empty path becomes "/", because a request target may not begin with '?'.
  EXPECT_EQ(handshake_request("ws://h?q", "h", target, {}, {}, {}, {})->target, "/?q");
}

TEST(WsHandshake, RefusalsNameWhatThePageWrote) {
  const Authority target{"h", 80, false};
  struct Case {
    codec::Pairs headers;
    std::vector<std::string> subprotocols;
    std::string expected;
  };
  // In the last row the header holds a tab and a UTF-8 letter, and the error names the subprotocol
  // list, which shows that the header value itself was accepted. DEL and line breaks in a value
  // are refused.
  const Case cases[] = {
      {{{"X Bad", "v"}}, {}, "http error: invalid header name \"X Bad\""},
      {{{"", "v"}}, {}, "http error: invalid header name \"\""},
      {{{"X-Ok", "a\nb"}}, {}, "http error: invalid value for header \"X-Ok\""},
      {{{"X-Ok", "a\x7f"}}, {}, "http error: invalid value for header \"X-Ok\""},
      {{{"X-Ok", "tab\tand \xc3\xa9"}}, {"a\x01"}, "http error: invalid subprotocol list"},
  };
  for (const Case& c : cases) {
    auto r = handshake_request("ws://h/", "h", target, c.headers, {}, {}, c.subprotocols);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(error_text(r.error()), c.expected);
  }
  // A name that received a borrowed value is named as the page wrote it.
  auto r = handshake_request("ws://h/", "h", target, {{"X-Ok", "v"}, {"X-S3CRET", "v\r"}}, {}, {{1, "X-{{tok}}"}}, {});
  ASSERT_FALSE(r);
  // The 1 in the map is the position of the header in the request's list, so the second header is
  // shown as X-{{tok}} and its real name stays out of the error. Entries must be renumbered if
  // headers are removed or reordered before this call.
  EXPECT_EQ(error_text(r.error()), "http error: invalid value for header \"X-{{tok}}\"");
  // The extra headers go through the same name check as the request's own.
  r = handshake_request("ws://h/", "h", target, {}, {{"Bad Extra", "v"}}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "http error: invalid header name \"Bad Extra\"");
}

TEST(WsHandshake, UrlsTheRequestCannotCarry) {
  const Authority target{"h", 80, false};
  for (const char* url : {"ws://h/a b", "ws://h/\x01", "ws://h/\xc3\xa9", "ws://exa mple/"}) {
    auto r = handshake_request(url, "h", target, {}, {}, {}, {});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(error_text(r.error()), "http error: WebSocket URL: invalid uri character") << url;
  }
  // A non-ASCII host in the URL is accepted because the name that goes out is the ASCII form given
  // as the second argument; the same letter in the path was refused above. The literal is split
  // because the 'c' that follows would otherwise be read as part of the hex escape.
  EXPECT_TRUE(handshake_request("ws://b\xc3\xbc" "cher.de/", "xn--bcher-kva.de", target, {}, {}, {}, {}));
  // The limit also leaves room for headers beyond the caller's list: kMaxHandshakeHeaders - 4
  // entries are already too many, and one fewer passes.
  codec::Pairs many(kMaxHandshakeHeaders - 4, {"X", "1"});
  auto r = handshake_request("ws://h/", "h", target, many, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the WebSocket handshake may carry at most 32768 headers");
  many.pop_back();
  EXPECT_TRUE(handshake_request("ws://h/", "h", target, many, {}, {}, {}));
}

TEST(WsHandshake, SubprotocolTheServerNamed) {
  const std::vector<std::string> offered{"chat", "superchat"};
  // No value means the server's answer is acceptable. It must name one of the offered subprotocols
  // if there were any, and must name none if nothing was offered; the three failures below have
  // separate texts.
  EXPECT_EQ(subprotocol_mismatch(offered, "superchat"), std::nullopt);
  EXPECT_EQ(subprotocol_mismatch({}, std::nullopt), std::nullopt);
  EXPECT_EQ(subprotocol_mismatch(offered, std::nullopt),
            "WebSocket protocol error: the server accepted none of the offered subprotocols");
  EXPECT_EQ(subprotocol_mismatch(offered, "other"),
            "WebSocket protocol error: the server named a subprotocol that was not offered");
  EXPECT_EQ(subprotocol_mismatch({}, "chat"),
            "WebSocket protocol error: the server named a subprotocol, but none was offered");
}

TEST(WsTunnel, ConnectRequestBytes) {
  EXPECT_EQ(connect_request("::1", 9001, std::nullopt, std::nullopt),
            "CONNECT [::1]:9001 HTTP/1.1\r\nHost: [::1]:9001\r\n\r\n");
  // A user without a password is sent with an empty one, so "u:" is encoded. The reverse, a
  // password without a user, sends no Proxy-Authorization line at all.
  EXPECT_EQ(connect_request("h", 80, std::string("u"), std::nullopt),
            "CONNECT h:80 HTTP/1.1\r\nHost: h:80\r\nProxy-Authorization: Basic dTo=\r\n\r\n");
  EXPECT_EQ(connect_request("h", 80, std::nullopt, std::string_view("pw")), "CONNECT h:80 HTTP/1.1\r\nHost: h:80\r\n\r\n");
}

TEST(WsTunnel, ReplyParser) {
  struct Case {
    std::string reply;
    std::optional<std::string> refused;
  };
  // The status is the second word of the first line, split at blanks or tabs, and has to be a
  // number from 200 to 299. So 2000 is refused although it begins like a success, and "OK 200" is
  // refused because its second word is no number. The message repeats the first line only, without
  // the headers after it, and a byte that is not valid UTF-8 is replaced by U+FFFD.
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", std::nullopt},
      {"HTTP/1.1 299 Fine\r\n\r\n", std::nullopt},
      {"HTTP/1.1 +200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1\t204\r\n\r\n", std::nullopt},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "the egress proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required"},
      {"HTTP/1.1 300 Multiple\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1 300 Multiple"},
      {"HTTP/1.1 2000 Big\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1 2000 Big"},
      {"HTTP/1.1 199 Low\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1 199 Low"},
      {"HTTP/1.1\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1"},
      {"HTTP/1.1 OK 200\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1 OK 200"},
      {"HTTP/1.1 2\xff\r\n\r\n", "the egress proxy refused the tunnel: HTTP/1.1 2\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(tunnel_refusal(c.reply), c.refused) << c.reply;
}

TEST(WsTunnel, ReplyHeaderEndsAtItsBlankLineWithinItsLimit) {
  EXPECT_EQ(reply_progress("HTTP/1.1 200 OK\r\n"), ReplyProgress::Incomplete);
  EXPECT_EQ(reply_progress("HTTP/1.1 200 OK\r\n\r\n"), ReplyProgress::Complete);
  EXPECT_EQ(reply_progress("\r\n\r"), ReplyProgress::Incomplete);
  EXPECT_EQ(reply_progress(std::string(kMaxTunnelReply - 1, 'a')), ReplyProgress::Incomplete);
  // The blank line is looked for before the size counts. A reply of exactly kMaxTunnelReply bytes
  // is complete if it ends in one and too large if it does not; one byte fewer without it still
  // waits for more.
  EXPECT_EQ(reply_progress(std::string(kMaxTunnelReply, 'a')), ReplyProgress::TooLarge);
  EXPECT_EQ(reply_progress(std::string(kMaxTunnelReply - 4, 'a') + "\r\n\r\n"), ReplyProgress::Complete);
}

TEST(WsGuard, HostsAreReadAsTheHttpGuardReadsThem) {
  // The test stops if this locale cannot be set, since the rows with non-ASCII hosts are meant to
  // be read as UTF-8.
  ScopedCharacterLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  // One address has many spellings: 127.1, 0x7f.1 and 2130706433, which is 127 * 2^24 + 1, all
  // mean 127.0.0.1. A trailing dot, an invisible U+2064 or fullwidth letters must not hide a local
  // name either.
  for (const char* host : {"localhost", "10.0.0.5", "printer.local", "127.1", "0x7f.1", "2130706433", "localhost.",
                           "::1", "::ffff:127.0.0.1", "localhost\u2064", "printer.\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c"}) {
    EXPECT_TRUE(guard_refuses_host(host)) << host;
  }
  for (const char* host : {"example.com", "8.8.8.8", "b\xc3\xbc" "cher.de"}) EXPECT_FALSE(guard_refuses_host(host)) << host;
  // These are addresses and not names, so zone suffixes such as %2 and IPv4 addresses mapped into
  // IPv6 have to be seen through.
  for (const char* address : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1%2", "::ffff:192.168.1.1"}) {
    EXPECT_TRUE(guard_refuses_address(address)) << address;
  }
  EXPECT_FALSE(guard_refuses_address("93.184.216.34"));
  EXPECT_EQ(guard_message("{{host}}"),
            "blocked by SSRF policy: this collection was shared with you, so it may not open a WebSocket to the "
            "private/internal host \"{{host}}\" (#465)");
}

TEST(WsLimits, ADialWithoutItsOwnLimitIsBoundedAtThirtySeconds) {
  EXPECT_EQ(dial_limit_ms(std::nullopt), 30000u);
  EXPECT_EQ(dial_limit_ms(0), 30000u);
  EXPECT_EQ(dial_limit_ms(1500), 1500u);
  // Thirty seconds is a default and not a ceiling: a longer limit of the request's own is kept,
  // while 0 counts as no limit given.
  EXPECT_EQ(dial_limit_ms(120000), 120000u);
  EXPECT_EQ(timeout_message(1500), "WebSocket connect timed out after 1500ms");
  // Without a limit of its own the dial names none.
  for (const std::optional<std::uint64_t> none : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
    EXPECT_EQ(timeout_message(none), "WebSocket connect timed out: the connection attempt took too long");
  }
}

TEST(WsHosts, AHostForTheRequestLineAndTheHostHeader) {
  for (const char* host : {"example.com", "127.0.0.1", "::1", "xn--bcher-kva.de", "a_b.example", "h-1",
                           "::ffff:127.0.0.1", "fe80::1"}) {
    EXPECT_TRUE(http_engine::usable_host(host)) << host;
  }
  // A colon is accepted only as part of an IPv6 address, so "a:b" fails, and so does "[::1]",
  // because brackets are added when the request is written. The explicit length 3 keeps the NUL
  // byte in the string; without it the literal would end after "a".
  for (const std::string& host :
       {std::string(), std::string("a\r\nx-injected: yes"), std::string("a b"), std::string("*"),
        std::string("a*.example"), std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3),
        std::string("127.0.0.1/x"), std::string("x@localhost"), std::string("127.0.0.1#"), std::string("a?b"),
        std::string("a\\b"), std::string("a:b"), std::string("[::1]"), std::string("a%b"), std::string("fe80::1%eth0"),
        std::string("b\xc3\xbc" "cher.de"), std::string("a,b"), std::string("a;b"), std::string("a'b")}) {
    EXPECT_FALSE(http_engine::usable_host(host)) << host;
  }
  EXPECT_EQ(unusable_host_message("a%0d%0ax"),
            "WebSocket URL: the host \"a%0d%0ax\" is not a usable host name (it holds a character that no host name "
            "may hold, or cannot be converted to ASCII)");
}

// What the dial writes on the CONNECT line and the Host line is what
// dial_host gives: read as the connect reads it (authority_of, then
// dial_host), no URL whose host decodes to a URL delimiter, a control
// character, a blank or '*' gives a host, whatever escapes, letter case or
// international look-alikes (fullwidth '/', '@', '#', U+2100 "a/c") carry it.
TEST(WsHosts, NoDelimiterOrControlCharacterComesOutOfTheHostRules) {
  ScopedCharacterLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  // An independent statement of what may be written on the CONNECT line. Capitals fail, because a
  // host has to come out in lower case, and one with a colon must also pass usable_host, which
  // takes it only as an IPv6 address. The g_ascii functions ignore the locale set above.
  const auto clean = [](const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host) {
      if (!(g_ascii_islower(c) || g_ascii_isdigit(c) || c == '.' || c == '-' || c == '_' || c == ':')) return false;
    }
    return host.find(':') == std::string::npos || http_engine::usable_host(host);
  };
  // Runs both steps in the order of a dial and answers no value if either refuses, so the rows
  // below do not say which step caught the host.
  const auto host_from = [](const std::string& url) -> std::optional<std::string> {
    auto target = authority_of(url, url);
    if (!target) return std::nullopt;
    auto host = dial_host(target->host, target->host);
    if (!host) return std::nullopt;
    return std::move(host).value();
  };
  for (const char* host : {"127.0.0.1%2fx", "x%40localhost", "127.0.0.1%23", "127.0.0.1%3f", "127.0.0.1%5cx",
                           "a%3ab", "a%0d%0ax-injected%3a%20yes", "%2a", "a%20b", "a%00", "a%7f", "%5b%3a%3a1%5d",
                           "127.0.0.1%252f", "a%2Fb", "a%2C%3B", "\xef\xbc\x8f", "x\xef\xbc\xa0localhost",
                           "a\xef\xbc\x83", "\xe2\x84\x80", "a%E2%84%80"}) {
    const std::string url = std::string("ws://") + host + ":9/w";
    EXPECT_EQ(host_from(url), std::nullopt) << host;
  }
  EXPECT_EQ(host_from("ws://Example.COM:9/"), "example.com");
  EXPECT_EQ(host_from("ws://[::1]:9/"), "::1");
  EXPECT_EQ(host_from("ws://127.1:9/"), "127.0.0.1");
  EXPECT_EQ(host_from("ws://b%C3%BCcher.de/"), "xn--bcher-kva.de");

  // Hosts made of pieces an attacker would mix, from a fixed seed.
  const char* pieces[] = {"a", "Z", "1", ".", "-", "_", "%2f", "%2F", "%40", "%23", "%3f", "?", "\\", "%5c", "%3a",
                          ":", "%0d%0a", "%0a", "%09", "%20", " ", "*", "%2a", "%25", "%", "[", "]", "%5b", "%5d",
                          "@", "%00", "%7f", "\xef\xbc\x8f", "\xef\xbc\xa0", "\xef\xbc\x83", "\xe2\x84\x80",
                          "\xc3\xbc", "\xe2\x81\xa4", "127.0.0.1", "::1", "0x7f", ",", ";", "=", "'", "\"", "<",
                          "&", "+", "(", "!", "$", "~", "^", "|", "{", "\xff"};
  std::uint32_t state = 41;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which gives the same sequence on every platform and
    // makes a failure repeatable. The shift drops the low bits, which repeat after short periods
    // in such a generator.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::size_t usable = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string host;
    const std::uint32_t length = 1 + next() % 6;
    for (std::uint32_t i = 0; i < length; ++i) host += pieces[next() % std::size(pieces)];
    // The three forms reach different branches of the URL reading: with a port, without one, and
    // inside brackets as an IPv6 address would be.
    for (const std::string& url : {"ws://" + host + ":9/", "wss://" + host + "/", "ws://[" + host + "]:9/"}) {
      const std::optional<std::string> dialled = host_from(url);
      if (!dialled) continue;
      ++usable;
      // A refusal was skipped above as a good outcome; only a host that would really be dialled
      // has to satisfy the rule. The assertion ends the test at the first bad one, with the URL
      // that led to it.
      ASSERT_TRUE(clean(*dialled)) << url << " gave " << *dialled;
      const std::string line = connect_request(*dialled, 9, std::nullopt, std::nullopt);
      // " HTTP/1.1" is 9 characters long, so the first line break must come right after it. For
      // the host "a", "CONNECT a:9" takes 11 characters and the break stands at 20; a line break
      // carried in by the host would be found earlier.
      ASSERT_EQ(line.find("\r\n"), line.find(" HTTP/1.1\r\n") + 9) << url;
    }
    // The bare text also goes through normalize_host without any URL around it, so this function
    // has to keep the rule on its own.
    const std::optional<std::string> normal = http_engine::normalize_host(host);
    if (normal) {
      ASSERT_TRUE(clean(*normal)) << host << " gave " << *normal;
    }
  }
  // Without this count the loop would also pass if every host were refused. Up to 60000 URLs are
  // tried, three for each round.
  EXPECT_GT(usable, 100u) << "the pieces should also make ordinary hosts";
}

TEST(WsRecords, WsSpecReadsObjectsAndArrays) {
  auto read = [](const char* text) { return codec::read_value<WsSpec>(Json::parse(text)); };
  // An empty id is accepted, unknown keys are ignored, and null stands for an absent timeout or
  // auth. The cases below show that headers and guard_private_hosts do not take null; they have to
  // be left out.
  auto spec = read(R"({"id":"","url":"wss://h/","connect_timeout_ms":null,"auth":null,"extra":1})");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "");
  EXPECT_FALSE(spec->connect_timeout_ms);
  EXPECT_FALSE(spec->guard_private_hosts);
  auto array = read(R"(["c1","wss://h/"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, "c1");
  EXPECT_EQ(array->url, "wss://h/");
  struct Case {
    const char* text;
    std::string message;
  };
  // The array form needs the first two elements, id and url, and takes at most ten. The messages
  // carry no position because the values come from the argument reader.
  const Case cases[] = {
      {R"(["c1"])", "invalid length 1, expected struct WsSpec with 10 elements"},
      {R"(["c1","u",[],[],null,[],null,null,false,null,1])", "invalid length 11, expected fewer elements in array"},
      {R"("c1")", "invalid type: string \"c1\", expected struct WsSpec"},
      {R"({"id":"c1"})", "missing field `url`"},
      {R"({"id":"c1","url":"u","connect_timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"c1","url":"u","connect_timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"c1","url":"u","headers":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"c1","url":"u","guard_private_hosts":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(WsRecords, EventJsonKeepsItsKeyOrder) {
  WsEvent error = WsEvent::of("c1", "error");
  error.text = "IO error: Connection reset by peer (os error 104)";
  // Fields that were not set are still written with their defaults, such as false, 0 and null, so
  // a receiver finds the same six keys for either kind of event. The raw string needs the J
  // delimiter because the error text contains )" and would otherwise end it early.
  EXPECT_EQ(codec::write(error),
            R"J({"id":"c1","kind":"error","text":"IO error: Connection reset by peer (os error 104)","binary":false,"bytes":0,"code":null})J");
  WsEvent closing = WsEvent::of("c1", "close");
  closing.code = 1001;
  closing.text = "going away";
  EXPECT_EQ(codec::write(closing), R"({"id":"c1","kind":"close","text":"going away","binary":false,"bytes":0,"code":1001})");
}
