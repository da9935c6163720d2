// Proxy URLs and hosts through the commands and the engines: no error text of
// vaviz_send, vaviz_ws_connect or an AI chat holds any piece of a proxy URL's
// user information, however it was written (a custom proxy or the
// environment's); and the HTTP requests and the WebSocket dial name one host
// alike to a proxy that records what it is asked, or refuse it alike.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "account_harness.hpp"
#include "ai/chat.hpp"
#include "fixtures/environment.hpp"
#include "fixtures/proxy_url_shapes.hpp"
#include "fixtures/ws_peers.hpp"
#include "http/http_engine.hpp"
#include "platform/unicode.hpp"
#include "ws/ws_engine.hpp"
#include "ws/ws_rules.hpp"

using namespace qm_vaviz;

namespace {

using fixtures::ScopedEnv;
using fixtures::clear_proxy_environment;

Json custom_proxy(const std::string& url) { return Json{{"mode", "custom"}, {"url", url}}; }

std::string send_through(AccountHarness& h, const std::optional<std::string>& proxy) {
  Json request{{"method", "GET"}, {"url", "http://target.example/x"}};
  if (proxy) request["proxy"] = custom_proxy(*proxy);
  return h.call("vaviz_send", Json{{"request", request}}.dump());
}

std::string connect_through(AccountHarness& h, const std::optional<std::string>& proxy) {
  Json request{{"id", "w"}, {"url", "ws://target.example/x"}, {"connect_timeout_ms", 5000}};
  if (proxy) request["proxy"] = custom_proxy(*proxy);
  const std::string answer = h.call("vaviz_ws_connect", Json{{"request", request}}.dump());
  h.call("vaviz_ws_close", R"({"id":"w"})");
  return answer;
}

std::string chat_through_environment() {
  AiSettings settings;
  settings.kind = "ollama";
  settings.base_url = "http://target.example";
  settings.model = "m";
  auto answer = ai::chat(settings, std::nullopt, "sys", "hi");
  return answer ? "ok " + *answer : answer.error().display();
}

}  // namespace

// The shapes of the generator (a fixed sample), each as the custom proxy of a
// send and of a connect, and as HTTP_PROXY, http_proxy or ALL_PROXY for a
// send, a connect and an AI chat. The proxy port is closed or out of range,
// so every one of them fails, in our texts or in libcurl's own.
TEST(ProxyUserinfo, NoCommandErrorTextHoldsAnyPartOfIt) {
  clear_proxy_environment();
  AccountHarness h;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  std::vector<fixtures::ProxyUrlShape> shapes;
  for (const char* host_port : {"127.0.0.1:1", "127.0.0.1:99999", "127.0.0.1:1/?next=http://x"}) {
    for (auto& shape : fixtures::proxy_url_shapes(host_port)) shapes.push_back(std::move(shape));
  }
  const char* variables[] = {"HTTP_PROXY", "http_proxy", "ALL_PROXY"};
  std::size_t n = 0;
  for (const fixtures::ProxyUrlShape& shape : fixtures::sample_of(shapes, 360, 48)) {
    const std::string variable = variables[n++ % 3];
    std::vector<std::pair<std::string, std::string>> answers = {
        {"vaviz_send, custom proxy", send_through(h, shape.url)},
        {"vaviz_ws_connect, custom proxy", connect_through(h, shape.url)},
    };
    {
      ScopedEnv env(variable, shape.url);
      answers.emplace_back("vaviz_send, " + variable, send_through(h, std::nullopt));
      answers.emplace_back("vaviz_ws_connect, " + variable, connect_through(h, std::nullopt));
      answers.emplace_back("AI chat, " + variable, chat_through_environment());
    }
    for (const auto& [through, answer] : answers) {
      EXPECT_FALSE(answer.starts_with("ok")) << through << " " << shape.url << ": " << answer;
      EXPECT_EQ(fixtures::secrets_in(answer, shape), std::vector<std::string>{})
          << through << " with " << shape.url << " gave " << answer;
    }
  }
}

namespace {

// What a request reached the proxy with: the host its request line names (the
// target of an absolute-form GET, or of a CONNECT) and its Host line; none
// when nothing reached the proxy.
struct Named {
  std::optional<std::string> target;
  std::optional<std::string> host_line;
};

// The host of "host:port" or "[address]:port", in lower case and without
// trailing dots (one DNS name either way); an address by its canonical text.
std::string host_part(std::string authority) {
  authority = authority.substr(0, authority.rfind(':'));
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (authority.size() > 1 && authority.back() == '.') authority.pop_back();
  if (authority.size() >= 2 && authority.front() == '[') {
    const std::string inner = authority.substr(1, authority.size() - 2);
    in6_addr addr{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET6, inner.c_str(), &addr) == 1 && inet_ntop(AF_INET6, &addr, text, sizeof text)) return text;
    return inner;
  }
  return authority;
}

Named named_in(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  if (after.size() == before.size()) return {};
  const std::string& head = after.back();
  Named out;
  const std::string line = head.substr(0, head.find("\r\n"));
  std::string target = line.substr(line.find(' ') + 1);
  target = target.substr(0, target.find(' '));
  if (target.starts_with("http://")) target = target.substr(7, target.find('/', 7) - 7);
  out.target = host_part(target);
  if (const std::size_t at = head.find("\r\nHost: "); at != std::string::npos) {
    out.host_line = host_part(head.substr(at + 8, head.find("\r\n", at + 8) - at - 8));
  }
  return out;
}

bool usable_on_the_wire(const std::string& host) {
  in6_addr addr{};
  if (inet_pton(AF_INET6, host.c_str(), &addr) == 1) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

ProxySpec custom(const std::string& url) {
  ProxySpec p;
  p.mode = "custom";
  p.url = url;
  return p;
}

// A guarded or unguarded GET of `url` through `proxy`, and a connect to the ws:// form of it.
std::pair<Named, Named> both_through(fixtures::ScriptedProxy& proxy, const std::string& authority, bool guard) {
  RequestSpec spec;
  spec.method = "GET";
  spec.url = "http://" + authority + "/g";
  spec.proxy = custom(proxy.url());
  spec.guard_private_hosts = guard;
  auto before = proxy.requests();
  (void)http_engine::execute(spec, ExecuteExtras{});
  const Named http = named_in(before, proxy.requests());

  WsSpec ws;
  ws.id = "hosts";
  ws.url = "ws://" + authority + "/g";
  ws.proxy = custom(proxy.url());
  ws.guard_private_hosts = guard;
  ws_engine::ConnectExtras extras;
  extras.shown_url = ws.url;
  extras.app = AppHandle{[](std::string, std::string) {}};
  before = proxy.requests();
  if (ws_engine::connect(ws, extras)) (void)ws_engine::close("hosts");
  return {http, named_in(before, proxy.requests())};
}

std::string hex(unsigned byte) {
  const char digits[] = "0123456789abcdef";
  return std::string{'%', digits[byte >> 4], digits[byte & 15]};
}

}  // namespace

// One host rule for both: a host that holds or decodes to any byte but a
// letter, a digit, '.', '-' or '_' (each byte escaped, and each visible ASCII
// character written as itself) is refused by both before the proxy hears of
// it; every other host reaches the proxy named alike on the request line (or
// CONNECT line) and the Host line.
TEST(HostRule, TheHttpRequestsAndTheWebSocketDialNameOneHostOrRefuseItAlike) {
  clear_proxy_environment();
  fixtures::ScriptedProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::vector<std::string> hosts;
  for (unsigned byte = 0; byte < 256; ++byte) hosts.push_back("ex" + hex(byte) + "ample");
  for (char c = 0x21; c < 0x7f; ++c) {
    if (std::string_view("/?#@:[]\\").find(c) == std::string_view::npos) hosts.push_back("ex" + std::string(1, c) + "ample");
  }
  for (const char* more : {"ex%2541mple", "%7e", "ex%7c%7cample", "ex%20", "EX%41MPLE", "ex%2e", "%2e%2e"}) hosts.push_back(more);
  std::size_t reached = 0;
  for (const std::string& host : hosts) {
    for (const bool guard : {false, true}) {
      const auto [http, ws] = both_through(proxy, host + ":8", guard);
      EXPECT_EQ(http.target.has_value(), ws.target.has_value())
          << host << (guard ? " (guarded)" : "") << ": the HTTP request named " << http.target.value_or("nothing")
          << ", the WebSocket dial " << ws.target.value_or("nothing");
      if (!http.target || !ws.target) continue;
      ++reached;
      EXPECT_EQ(*http.target, *ws.target) << host;
      EXPECT_EQ(http.host_line, http.target) << host;
      EXPECT_EQ(ws.host_line, ws.target) << host;
      EXPECT_TRUE(usable_on_the_wire(*http.target)) << host << " reached the proxy as " << *http.target;
    }
  }
  EXPECT_GT(reached, 100u) << "letters, digits and '.', '-', '_' still go through";
}

// One reading of a bracketed host: an http:// and a ws:// URL of the same
// bracketed host name one address to the proxy, or are both refused. A '%'
// inside the brackets (a zone id to libcurl, an escape to a decoder) is refused
// by both, however it is written.
TEST(HostRule, ABracketedHostHasOneReadingForBoth) {
  clear_proxy_environment();
  fixtures::ScriptedProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::size_t reached = 0;
  for (const char* address : {"f0::", "::1", "fe80::1", "::ffff:127.0.0.1", "0:0::1", "F0::", "2001:db8::e", "f0::%65"}) {
    for (const char* zone : {"", "%65", "%2565", "%25eth0", "%eth0", "%", "%31", "%2531", "%25", "%2"}) {
      const std::string inside = std::string(address) + zone;
      for (const bool guard : {false, true}) {
        const auto [http, ws] = both_through(proxy, "[" + inside + "]:8", guard);
        EXPECT_EQ(http.target.has_value(), ws.target.has_value())
            << inside << (guard ? " (guarded)" : "") << ": the HTTP request named " << http.target.value_or("nothing")
            << ", the WebSocket dial " << ws.target.value_or("nothing");
        if (inside.find('%') != std::string::npos) {
          EXPECT_FALSE(http.target || ws.target) << "[" << inside << "] reached the proxy";
        }
        if (!http.target || !ws.target) continue;
        ++reached;
        EXPECT_EQ(*http.target, *ws.target) << inside;
      }
    }
  }
  // Escaped digits and colons make no address either.
  for (const char* inside : {"%66%30::1", "%3a%3a1", "f0%3a%3ae"}) {
    const auto [http, ws] = both_through(proxy, "[" + std::string(inside) + "]:8", false);
    EXPECT_FALSE(http.target || ws.target) << inside;
  }
  EXPECT_GT(reached, 5u);
}

namespace {

// The Proxy-Authorization a request brought the proxy, or "" when none.
std::string proxy_authorization(const std::string& head) {
  const std::string lower = unicode::ascii_lower(head);
  const std::size_t at = lower.find("\r\nproxy-authorization: ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 23;
  return head.substr(start, head.find("\r\n", start) - start);
}

// What the proxy was handed by a GET through it and by a connect through it,
// with `password` borrowed from the vault (none: only what the URL holds).
std::pair<std::string, std::string> credentials_through(fixtures::ScriptedProxy& proxy, const ProxySpec& egress,
                                                        const std::optional<std::string>& password) {
  RequestSpec spec;
  spec.method = "GET";
  spec.url = "http://127.0.0.1:9/g";
  spec.proxy = egress;
  ExecuteExtras http_extras;
  if (password) http_extras.proxy_password = SecretString(*password);
  auto before = proxy.requests().size();
  (void)http_engine::execute(spec, http_extras);
  const auto after_http = proxy.requests();
  const std::string http = after_http.size() > before ? proxy_authorization(after_http.back()) : "nothing";

  WsSpec ws;
  ws.id = "creds";
  ws.url = "ws://127.0.0.1:9/g";
  ws.proxy = egress;
  ws_engine::ConnectExtras extras;
  extras.shown_url = ws.url;
  extras.app = AppHandle{[](std::string, std::string) {}};
  if (password) extras.proxy_password = SecretString(*password);
  before = proxy.requests().size();
  if (ws_engine::connect(ws, extras)) (void)ws_engine::close("creds");
  const auto after_ws = proxy.requests();
  return {http, after_ws.size() > before ? proxy_authorization(after_ws.back()) : "nothing"};
}

}  // namespace

// The proxy's user name and password reach it byte for byte on both egresses:
// a vault password as it is stored (percent escapes, blanks and all), a
// URL's user information decoded once.
TEST(ProxyCredentials, BothEgressesSendThemByteForByte) {
  clear_proxy_environment();
  fixtures::ScriptedProxy proxy("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  const std::string port = std::to_string(proxy.port());
  struct Case {
    std::string url;
    std::optional<std::string> user;      // the proxy's own user name field
    std::optional<std::string> password;  // borrowed from the vault
    std::string wire_user, wire_password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port, "u", "p%40w%2Fx 9f2d", "u", "p%40w%2Fx 9f2d"},
      {"http://127.0.0.1:" + port, "u%41", "wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0", "u%41",
       "wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0"},
      {"http://127.0.0.1:" + port, "al ice", "p&<>'\"~ x\xc3\xa9", "al ice", "p&<>'\"~ x\xc3\xa9"},
      {"http://alice:p%40ss%2Fx@127.0.0.1:" + port, std::nullopt, std::nullopt, "alice", "p@ss/x"},
      {"127.0.0.1:" + port, "u", "100%", "u", "100%"},
  };
  for (const Case& c : cases) {
    ProxySpec egress = custom(c.url);
    egress.username = c.user;
    const auto [http, ws] = credentials_through(proxy, egress, c.password);
    const std::string wanted = ws_engine::basic_auth(c.wire_user, c.wire_password);
    EXPECT_EQ(http, wanted) << c.url << " (HTTP)";
    EXPECT_EQ(ws, wanted) << c.url << " (WebSocket)";
  }
}

// One reading of a proxy URL for both egresses: what one takes the other
// takes, what one refuses the other refuses.
TEST(ProxyCredentials, BothEgressesTakeOrRefuseAProxyUrlAlike) {
  clear_proxy_environment();
  fixtures::ScriptedProxy proxy("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  const std::string port = std::to_string(proxy.port());
  const std::pair<std::string, std::optional<bool>> urls[] = {
      {"127.0.0.1:" + port, true},
      {"http://u:pw@127.0.0.1:+" + port, false},
      {"http://u:pw@127.0.0.1:" + port + "x", false},
      {"http://u:pw@127.0.0.1:" + port + "/", true},
      {"127.0.0.1:" + port + "//[::1]:31", std::nullopt},  // taken or refused, but alike
      {"http://u:pw@127.0.0.1:" + port + "//[::1]:31", std::nullopt},
  };
  for (const auto& [url, taken] : urls) {
    const auto [http, ws] = credentials_through(proxy, custom(url), std::nullopt);
    EXPECT_EQ(http != "nothing", ws != "nothing") << url << ": HTTP " << http << ", WebSocket " << ws;
    if (taken) {
      EXPECT_EQ(http != "nothing", *taken) << url;
    }
  }
  // A trailing colon names no port: both take their default and neither refuses.
  RequestSpec spec;
  spec.method = "GET";
  spec.url = "http://127.0.0.1:9/";
  spec.proxy = custom("proxy.invalid:");
  auto http = http_engine::execute(spec, ExecuteExtras{});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().display().find("not a usable proxy URL"), std::string::npos) << http.error().display();
  auto ws = ws_engine::resolve_egress(custom("proxy.invalid:"), "target", false);
  ASSERT_TRUE(ws) << ws.error().display();
  EXPECT_EQ((*ws)->port, 8080);
}
