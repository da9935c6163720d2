/*
 * Works out what a WebSocket dial needs from its URL, headers and proxy settings, and judges what
 * the proxy and the server answer. authority_of yields host, port and TLS flag, which feed
 * resolve_egress and handshake_request; dial_host gives the normalized host for the Host line. For
 * a proxied connection connect_request writes the CONNECT text, while reply_progress and
 * tunnel_refusal read the reply. subprotocol_mismatch and extension_mismatch then compare the
 * server's choices with the offer. Nothing is kept between calls, but resolve_egress reads the
 * process environment each time it gets past the request's own proxy choice.
 */
#include "ws/ws_rules.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "http/hosts.hpp"
#include "http/host_rule.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::ws_engine {
namespace {

// The text before the first "://" (all of it without one), lower-cased.
std::string scheme_of(std::string_view url) { return unicode::ascii_lower(url.substr(0, url.find("://"))); }

// A port: decimal digits after an optional single '+', at most 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits at most keep the value at or below 99999, so the sum cannot overflow. It also
  // means "000080" is refused although its value would fit, and a lone "+" ends here as empty.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The authority of a URL: after the first "://" up to the next one, before
// the first '/', '?' or '#'; empty without "://".
std::string_view authority_text(std::string_view url) {
  const std::size_t at = url.find("://");
  if (at == std::string_view::npos) return {};
  std::string_view rest = url.substr(at + 3);
  if (const std::size_t next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// ---- environment ----

// A variable that is present and valid UTF-8 (an empty value is set too).
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Text that is not UTF-8 counts as unset, so first_set moves on to the next name.
  if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The first variable that is set wins even when it is empty. An empty HTTPS_PROXY therefore hides
// ALL_PROXY, and resolve_egress connects directly.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env_text(name)) return value;
  }
  return std::nullopt;
}

bool environment_bypasses(std::string_view host) {
  const std::optional<std::string> list = first_set({"NO_PROXY", "no_proxy"});
  if (!list) return false;
  const std::string_view trimmed = unicode::trim(*list);
  if (trimmed.empty()) return false;
  if (trimmed == "*") return true;
  // A spec with nothing but the bypass list filled in lets the environment's list go through the
  // same matcher as a custom proxy's list.
  ProxySpec only_bypass;
  only_bypass.bypass = std::string(trimmed);
  return only_bypass.bypasses(host);
}

// ---- the proxy URL ----

std::string refusal_message(std::string_view scheme) {
  return "the configured egress proxy is " + std::string(scheme) +
         "://, which the WebSocket dial cannot tunnel through. Refusing to connect directly, because that would send "
         "this traffic outside the proxy your HTTP requests use. Use an http:// proxy for WebSocket, or set the proxy "
         "mode to \"off\" for this request (#538).";
}

bool present_and_not_blank(const std::optional<std::string>& text) {
  return text.has_value() && !unicode::trim(*text).empty();
}

// The Egress of a proxy URL; `custom_user` is the custom proxy's own user name,
// when it applies. The URL is read as the HTTP requests read it
// (http_client::read_proxy_url: one reading, the user information decoded once).
VResult<Egress> read_proxy_url(std::string_view raw, const std::optional<std::string>& custom_user) {
  const std::string_view url = unicode::trim(raw);
  // The error texts below quote this form, without the user information, so that a proxy password
  // does not end up in a message.
  const std::string quoted = http_client::without_proxy_url_userinfo(url);
  const http_client::ProxyUrlParts parts = http_client::split_proxy_url(url);
  const std::string scheme = unicode::ascii_lower(parts.scheme.value_or("http"));
  // Tested before the full reading, so that another scheme, https included, gets the message that
  // names it. A URL without a scheme counts as http.
  if (scheme != "http") return err(VavizError::http(refusal_message(scheme)));
  auto reading = http_client::read_proxy_url(url);
  if (!reading) {
    if (reading.error().port) return err(VavizError::http("proxy \"" + quoted + "\" has an invalid port"));
    return err(VavizError::http("proxy \"" + quoted + "\" is not a usable proxy URL"));
  }

  Egress egress;
  egress.user = reading->user;
  egress.pass = reading->password;
  // The password in the URL belongs to the URL's user, so it goes when the name is replaced. With
  // "amy:pw" in the URL and the custom user "bob", the result is bob without a password, which
  // connect_request sends as "bob:".
  if (custom_user) {
    egress.user = *custom_user;
    egress.pass.reset();
  }
  // Brackets are stripped from both ends, so "[::1]" becomes "::1". A host made of brackets alone
  // becomes empty and is refused below.
  std::string_view host = reading->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (host.empty()) return err(VavizError::http("proxy \"" + quoted + "\" is not a usable proxy URL"));
  egress.host = std::string(host);
  egress.port = reading->port.value_or(8080);
  return egress;
}

// ---- text helpers ----


// Bytes a request URI may carry: visible ASCII; in the authority also the
// bytes of an international name, which the dial converts.
bool usable_in_uri(std::string_view text, bool international_ok) {
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and fail the
    // comparison with 0x80.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && international_ok) continue;
    if (b <= 0x20 || b >= 0x7f) return false;
  }
  return true;
}

// The pieces of a text split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. It must also be valid UTF-8,
  // because g_utf8_next_char steps by the lead byte; tunnel_refusal passes the output of
  // utf8_lossy. `start` is null between words.
  std::vector<std::string_view> out;
  const char* p = text.data();
  const char* end = p + text.size();
  const char* start = nullptr;
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    const bool space = unicode::is_white_space(g_utf8_get_char(p));
    if (space && start != nullptr) {
      out.emplace_back(start, static_cast<std::size_t>(p - start));
      start = nullptr;
    } else if (!space && start == nullptr) {
      start = p;
    }
    p = next;
  }
  if (start != nullptr) out.emplace_back(start, static_cast<std::size_t>(end - start));
  return out;
}

}  // namespace

VResult<Authority> authority_of(std::string_view url, std::string_view shown_url) {
  const std::string scheme = scheme_of(url);
  // Without "://" scheme_of returns the whole text, so "example.com" fails here and is quoted in
  // full as the scheme.
  if (scheme != "ws" && scheme != "wss") {
    return err(VavizError::http("not a WebSocket URL: expected ws:// or wss://, got \"" + scheme_of(shown_url) + "\""));
  }
  const bool tls = scheme == "wss";
  std::optional<std::string> host = http_engine::host_of(url);
  if (!host) return err(VavizError::http("no host in WebSocket URL \"" + std::string(shown_url) + "\""));

  std::string_view authority = authority_text(url);
  // User information goes first, because its colon would be taken for the port's: "u:p@h:81" must
  // leave "h:81". The last '@' is the one that counts.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::optional<std::string_view> port_text;
  // The colons inside an IPv6 literal are no port separator, so the port is looked for right after
  // the bracket: "[::1]:9001" gives "9001", and "[::1]" gives none.
  if (const std::size_t close = authority.rfind(']'); close != std::string_view::npos) {
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    port_text = authority.substr(colon + 1);
  }
  std::uint16_t port = tls ? 443 : 80;
  if (port_text && !unicode::trim(*port_text).empty()) {
    const std::optional<std::uint16_t> written = port_number(unicode::trim(*port_text));
    if (!written) return err(VavizError::http("invalid port in \"" + std::string(shown_url) + "\""));
    port = *written;
  }
  return Authority{std::move(*host), port, tls};
}

VResult<std::string> dial_host(std::string_view target_host, std::string_view shown_host) {
  std::optional<std::string> host = http_engine::normalize_host(target_host);
  if (!host) return err(VavizError::http(unusable_host_message(shown_host)));
  return std::move(*host);
}

std::string unusable_host_message(std::string_view shown_host) {
  return "WebSocket URL: " + http_engine::unusable_host_message(shown_host);
}

VResult<std::optional<Egress>> resolve_egress(const std::optional<ProxySpec>& proxy, std::string_view host, bool tls) {
  if (proxy && proxy->mode == "off") return std::optional<Egress>();
  // A custom proxy with a blank URL falls through to the environment, as does a mode other than
  // "off" and "custom". A host on the custom bypass list connects directly, and the environment is
  // not asked.
  if (proxy && proxy->mode == "custom" && present_and_not_blank(proxy->url)) {
    if (proxy->bypasses(host)) return std::optional<Egress>();
    std::optional<std::string> custom_user;
    if (present_and_not_blank(proxy->username)) custom_user = proxy->username;
    auto egress = read_proxy_url(*proxy->url, custom_user);
    // A proxy that cannot be used fails the dial; returning no egress here would send the
    // connection out directly.
    if (!egress) return err(std::move(egress).error());
    return std::optional<Egress>(std::move(egress).value());
  }
  if (environment_bypasses(host)) return std::optional<Egress>();
  const std::optional<std::string> url = tls ? first_set({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
                                             : first_set({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  if (!url || unicode::trim(*url).empty()) return std::optional<Egress>();
  auto egress = read_proxy_url(*url, std::nullopt);
  if (!egress) return err(std::move(egress).error());
  return std::optional<Egress>(std::move(egress).value());
}

std::string basic_auth(std::string_view user, std::string_view pass) {
  return std::string(crypto::basic_authorization(user, pass).view());
}

std::string guard_message(std::string_view shown_host) {
  return "blocked by SSRF policy: this collection was shared with you, so it may not open a WebSocket to the "
         "private/internal host \"" +
         unicode::utf8_lossy(shown_host) + "\" (#465)";
}

bool guard_refuses_host(std::string_view host) { return http_engine::private_host(host).has_value(); }

bool guard_refuses_address(std::string_view address) {
  return http_engine::is_private_address(address);
}

bool is_handshake_header(std::string_view name) {
  // These five names are the ones counted by kOwn in handshake_request, so the list and that
  // number have to change together.
  for (std::string_view own : {"host", "connection", "upgrade", "sec-websocket-version", "sec-websocket-key"}) {
    if (unicode::iequals(name, own)) return true;
  }
  return false;
}

bool valid_field_name(std::string_view name) { return http_client::is_token(name); }

bool valid_field_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t') continue;
    // CR and LF lie below 0x20, so a value cannot end its line and start another header.
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> offered_subprotocols(const std::vector<std::string>& subprotocols) {
  std::vector<std::string> out;
  for (const std::string& entry : subprotocols) {
    const std::string_view trimmed = unicode::trim(entry);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::optional<std::string> subprotocol_mismatch(const std::vector<std::string>& offered,
                                                const std::optional<std::string>& accepted) {
  // The comparison below is exact, case included, so `offered` should be the trimmed list from
  // offered_subprotocols. Silence from the server is accepted only when nothing was offered.
  if (!accepted) {
    if (offered.empty()) return std::nullopt;
    return describe(Failure::Protocol, "the server accepted none of the offered subprotocols");
  }
  if (offered.empty()) return describe(Failure::Protocol, "the server named a subprotocol, but none was offered");
  for (const std::string& entry : offered) {
    if (entry == *accepted) return std::nullopt;
  }
  return describe(Failure::Protocol, "the server named a subprotocol that was not offered");
}

namespace {

// The extension names of Sec-WebSocket-Extensions values, lower case, each once.
std::vector<std::string> extension_names(const std::vector<std::string_view>& values) {
  std::vector<std::string> names;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      std::string_view entry = value.substr(0, comma);
      // Parameters are cut off at the ';', so "permessage-deflate; client_max_window_bits, x"
      // yields "permessage-deflate" and "x".
      entry = unicode::trim(entry.substr(0, entry.find(';')));
      std::string name = unicode::ascii_lower(entry);
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      // Leaving here is what ends the loop for the last entry: npos + 1 wraps to 0, so
      // remove_prefix would take nothing away and the loop would not finish.
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> extension_mismatch(const codec::Pairs& request_headers,
                                              const std::vector<std::string>& accepted) {
  std::vector<std::string_view> offered_values;
  for (const auto& [name, value] : request_headers) {
    if (unicode::iequals(name, "sec-websocket-extensions")) offered_values.push_back(value);
  }
  const std::vector<std::string> offered = extension_names(offered_values);
  // Names are compared, not parameters: an offered extension passes whatever parameters the server
  // adds to it.
  for (const std::string& name : extension_names({accepted.begin(), accepted.end()})) {
    if (std::find(offered.begin(), offered.end(), name) == offered.end()) {
      return describe(Failure::Protocol,
                      "the server named the extension \"" + unicode::utf8_lossy(name) + "\", which was not offered");
    }
  }
  return std::nullopt;
}

VResult<HandshakeRequest> handshake_request(std::string_view url, std::string_view dial_host, const Authority& target,
                                            const codec::Pairs& headers, const codec::Pairs& extra_headers,
                                            const std::map<std::size_t, std::string>& shown_names,
                                            const std::vector<std::string>& subprotocols) {
  HandshakeRequest request;
  const std::string_view authority = authority_text(url);
  const std::size_t scheme_end = url.find("://");
  std::string_view after;  // path and query; nothing when the URL names no authority
  if (scheme_end != std::string_view::npos) after = url.substr(scheme_end + 3 + authority.size());
  after = after.substr(0, after.find('#'));
  if (!usable_in_uri(authority, true) || !usable_in_uri(after, false)) {
    return err(VavizError::http("WebSocket URL: invalid uri character"));
  }
  request.target = after.empty() || after.front() != '/' ? "/" + std::string(after) : std::string(after);
  // A colon in the host marks an IPv6 address, which needs its brackets back so that a port can
  // follow. The port is written only when it differs from the scheme's default: wss on 443 gives
  // "h", on 8443 "h:8443".
  request.host = dial_host.find(':') == std::string_view::npos ? std::string(dial_host) : "[" + std::string(dial_host) + "]";
  if (target.port != (target.tls ? 443 : 80)) request.host += ":" + std::to_string(target.port);

  // Checks one header and appends it. Errors use `shown`, the name as the page wrote it, since the
  // name in the list may differ from that one; the extra headers have no such record and are shown
  // under their own name.
  auto add = [&](const std::pair<std::string, std::string>& header, const std::string& shown) -> VResult<Unit> {
    if (!valid_field_name(header.first)) return err(VavizError::http("invalid header name \"" + shown + "\""));
    if (!valid_field_value(header.second)) return err(VavizError::http("invalid value for header \"" + shown + "\""));
    request.headers.push_back(header);
    return Unit{};
  };
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto written = shown_names.find(i);
    auto added = add(headers[i], written == shown_names.end() ? headers[i].first : written->second);
    if (!added) return err(std::move(added).error());
  }
  for (const auto& header : extra_headers) {
    auto added = add(header, header.first);
    if (!added) return err(std::move(added).error());
  }

  const std::vector<std::string> offered = offered_subprotocols(subprotocols);
  if (!offered.empty()) {
    std::string joined;
    for (const std::string& entry : offered) joined += (joined.empty() ? "" : ", ") + entry;
    if (!valid_field_value(joined)) return err(VavizError::http("invalid subprotocol list"));
    // A subprotocol list replaces the request's own headers of this name, so the server sees a
    // single offer. With an empty list such a header stays as it was given.
    std::erase_if(request.headers, [](const auto& h) { return unicode::iequals(h.first, "sec-websocket-protocol"); });
    request.headers.emplace_back("Sec-WebSocket-Protocol", std::move(joined));
  }
  constexpr std::size_t kOwn = 5;  // Host, Connection, Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key
  // All five own headers are counted, even when the request replaces one of them, so at most 32768
  // - 5 = 32763 headers get through here.
  if (request.headers.size() + kOwn > kMaxHandshakeHeaders) {
    return err(VavizError::http("the WebSocket handshake may carry at most " + std::to_string(kMaxHandshakeHeaders) +
                                " headers"));
  }
  return request;
}

std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& user,
                            std::optional<std::string_view> pass) {
  // CONNECT names its target as host:port, so the port is written even when it is 443, and an IPv6
  // host gets brackets: "[::1]:443".
  std::string target = host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  target += ":" + std::to_string(port);
  std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (user) out += "Proxy-Authorization: " + basic_auth(*user, pass.value_or("")) + "\r\n";
  out += "\r\n";
  return out;
}

ReplyProgress reply_progress(std::string_view buffer) {
  // This looks at the end of the buffer alone, so the caller has to ask after every byte; with
  // larger reads the blank line could be passed over. It comes before the size test, so a reply
  // that ends at exactly 8193 bytes is still complete.
  if (buffer.size() >= 4 && buffer.ends_with("\r\n\r\n")) return ReplyProgress::Complete;
  if (buffer.size() >= kMaxTunnelReply) return ReplyProgress::TooLarge;
  return ReplyProgress::Incomplete;
}

std::optional<std::string> tunnel_refusal(std::string_view reply) {
  // Kept in a local because `first` and the pieces are views into it.
  const std::string text = unicode::utf8_lossy(reply);
  std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const std::vector<std::string_view> pieces = words(first);
  if (pieces.size() >= 2) {
    // The second word of the status line decides: "HTTP/1.1 200 OK" gives 200 and passes,
    // "HTTP/1.1 407 ..." is refused. A line of fewer than two words, or a status that is no
    // number, is refused as well.
    const std::optional<std::uint16_t> status = port_number(pieces[1]);
    if (status && *status >= 200 && *status <= 299) return std::nullopt;
  }
  return "the egress proxy refused the tunnel: " + std::string(first);
}

std::uint64_t dial_limit_ms(std::optional<std::uint64_t> connect_timeout_ms) {
  if (!connect_timeout_ms || *connect_timeout_ms == 0) return kDefaultDialLimitMs;
  return *connect_timeout_ms;
}

std::string timeout_message(std::optional<std::uint64_t> connect_timeout_ms) {
  // Must stay the same test as in dial_limit_ms, or the message would name a limit that was not
  // the one applied, such as "after 0ms".
  if (!connect_timeout_ms || *connect_timeout_ms == 0) {
    return "WebSocket connect timed out: the connection attempt took too long";
  }
  return "WebSocket connect timed out after " + std::to_string(*connect_timeout_ms) + "ms";
}

std::string describe(Failure kind, std::string_view detail) {
  const std::string rest(detail);
  // The first four kinds have a fixed text and ignore the detail. There is no default label, so a
  // compiler can warn when a new Failure has no case; the return after the switch serves values
  // outside the enum.
  switch (kind) {
    case Failure::ConnectionClosed: return "Connection closed normally";
    case Failure::AlreadyClosed: return "Trying to work with closed connection";
    case Failure::WriteBufferFull: return "Write buffer is full";
    case Failure::AttackAttempt: return "Attack attempt detected";
    case Failure::Io: return "IO error: " + rest;
    case Failure::Tls: return "TLS error: " + rest;
    case Failure::Protocol: return "WebSocket protocol error: " + rest;
    case Failure::Capacity: return "Space limit exceeded: " + rest;
    case Failure::Utf8: return "UTF-8 encoding error: " + rest;
  }
  return rest;
}

}  // namespace qm_vaviz::ws_engine
