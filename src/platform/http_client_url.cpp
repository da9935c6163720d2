// URLs and host names as libcurl reads them.

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>

#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_client {
namespace {

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(handle, which, &text, flags);
    // libcurl may hand back what it allocated even when it refuses (an IDN conversion that fails).
    std::optional<std::string> out;
    if (rc == CURLUE_OK && text != nullptr) out = std::string(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

namespace detail {

Origin origin_of(const std::string& url) {
  UrlHandle u;
  if (curl_url_set(u.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  return {u.part(CURLUPART_SCHEME).value_or(""), unicode::ascii_lower(u.part(CURLUPART_HOST).value_or("")),
          u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  UrlHandle u;
  if (curl_url_set(u.handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_URL);
}

}  // namespace detail

Result<UrlParts, UrlError> parse_url(std::string_view url) {
  detail::global_init();
  UrlHandle u;
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    const bool not_absolute = rc == CURLUE_BAD_SCHEME || rc == CURLUE_BAD_SLASHES || rc == CURLUE_NO_HOST ||
                              rc == CURLUE_NO_SCHEME;
    return err(UrlError{not_absolute, curl_url_strerror(rc)});
  }
  UrlParts parts{u.part(CURLUPART_SCHEME).value_or(""), u.part(CURLUPART_HOST).value_or(""), std::nullopt};
  if (auto port = u.part(CURLUPART_PORT)) parts.port = static_cast<std::uint16_t>(std::stoul(*port));
  if (parts.host.empty()) return err(UrlError{true, curl_url_strerror(CURLUE_NO_HOST)});
  return parts;
}

std::optional<std::string> url_host(std::string_view url) {
  detail::global_init();
  UrlHandle u;
  const std::string text(url);
  if (curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_HOST);
}

std::optional<std::string> idn_to_ascii(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(name);
  }
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  detail::global_init();
  UrlHandle u;
  const std::string text(name);
  if (curl_url_set(u.handle, CURLUPART_URL, "http://localhost/", 0) != CURLUE_OK ||
      curl_url_set(u.handle, CURLUPART_HOST, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_HOST, CURLU_PUNYCODE);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  detail::global_init();
  return detail::resolve_reference(std::string(base), std::string(reference));
}

bool same_origin(std::string_view a, std::string_view b) {
  detail::global_init();
  const detail::Origin first = detail::origin_of(std::string(a));
  return !first.scheme.empty() && first == detail::origin_of(std::string(b));
}

std::string with_port(std::string_view url, std::uint16_t port) {
  UrlHandle u;
  const std::string text(url);
  curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_set(u.handle, CURLUPART_PORT, std::to_string(port).c_str(), 0);
  return u.part(CURLUPART_URL).value_or(text);
}

namespace {

// A character of a scheme as libcurl takes one (it lets a digit or a '.' lead).
bool scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

// Where the authority of a URL text may begin, under any reading of it: after
// "scheme:" and the slashes or backslashes (any number) that follow; from the
// very start when no slash follows the colon, when what precedes the colon is
// no scheme, or when an '@' comes before the first '/', '?' or '#', since the
// text may then be "user:password@host" with no scheme at all (read with
// "http://" in front, a backslash after the colon is part of a password).
std::size_t authority_start(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  if (url.substr(0, url.find_first_of("/?#")).find('@') != std::string_view::npos) return 0;
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) return 0;
  std::size_t at = colon + 1;
  while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
  return at == colon + 1 ? 0 : at;
}

// What without_proxy_url_userinfo leaves out of `url`: empty when nothing.
std::string_view userinfo_span(std::string_view url) {
  const std::size_t start = authority_start(url);
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return url.substr(start, at + 1 - start);
}

// The runs of letters and digits of a text, lower-cased: the pieces of a user
// information that a message might quote on their own.
std::vector<std::string> alnum_runs(std::string_view text) {
  std::vector<std::string> out;
  std::string run;
  for (const char c : text) {
    if (g_ascii_isalnum(c)) {
      run += g_ascii_tolower(c);
    } else if (!run.empty()) {
      out.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(std::move(run));
  return out;
}

// Whether `piece` stands in `text` (both lower case): anywhere when it is long
// enough to be no accident, else as a word of its own.
bool quotes_piece(std::string_view text, std::string_view piece) {
  constexpr std::size_t kLongPiece = 4;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
    if (piece.size() >= kLongPiece) return true;
    const std::size_t end = at + piece.size();
    const bool starts_word = at == 0 || !g_ascii_isalnum(text[at - 1]);
    const bool ends_word = end == text.size() || !g_ascii_isalnum(text[end]);
    if (starts_word && ends_word) return true;
  }
  return false;
}

// Whether two host texts name one host: IPv6 literals (in brackets) by their
// address, since libcurl writes them in their shortest form; names ignoring
// ASCII case.
bool same_host_text(std::string_view a, std::string_view b) {
  auto address = [](std::string_view host) -> std::optional<std::array<unsigned char, 16>> {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const std::string text(host.substr(1, host.size() - 2));
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
  };
  const auto first = address(a);
  if (first) return first == address(b);
  return unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string without_userinfo(std::string_view url) {
  const std::size_t start = authority_start(url);
  const std::size_t end = std::min(url.size(), url.find_first_of("/?#", start));
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string without_proxy_url_userinfo(std::string_view url) {
  const std::string_view span = userinfo_span(url);
  if (span.empty()) return std::string(url);
  const std::size_t start = static_cast<std::size_t>(span.data() - url.data());
  return std::string(url.substr(0, start)) + std::string(url.substr(start + span.size()));
}

std::string without_proxy_userinfo(std::string_view text, const std::vector<std::string>& proxies,
                                   std::string_view fallback) {
  std::vector<std::string> quoted;  // each proxy as written and trimmed, longer ones first
  for (const std::string& proxy : proxies) {
    for (std::string_view form : {std::string_view(proxy), unicode::trim(proxy)}) {
      if (!userinfo_span(form).empty()) quoted.emplace_back(form);
    }
  }
  std::stable_sort(quoted.begin(), quoted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& proxy : quoted) replace_all(out, proxy, without_proxy_url_userinfo(proxy));
  const std::string lower = unicode::ascii_lower(out);
  for (const std::string& proxy : quoted) {
    for (const std::string& piece : alnum_runs(userinfo_span(proxy))) {
      if (quotes_piece(lower, piece)) return std::string(fallback);
    }
  }
  return out;
}

ProxyUrlParts split_proxy_url(std::string_view url) {
  ProxyUrlParts parts;
  std::string_view rest = url;
  if (const std::size_t sep = url.find("://"); sep != std::string_view::npos &&
                                                std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(sep), scheme_char)) {
    parts.scheme = std::string(url.substr(0, sep));
    rest = url.substr(sep + 3);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    host_port = authority.substr(at + 1);
  }
  parts.host_port = std::string(host_port);
  const std::size_t close = host_port.rfind(']');
  parts.host = std::string(close != std::string_view::npos ? host_port.substr(0, close + 1)
                                                           : host_port.substr(0, host_port.find(':')));
  return parts;
}

std::optional<std::string> proxy_url_ambiguity(std::string_view url) {
  detail::global_init();
  const ProxyUrlParts parts = split_proxy_url(url);
  const std::string text(url);
  UrlHandle whole;
  if (curl_url_set(whole.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      unicode::ascii_lower(parts.scheme.value_or("")) != unicode::ascii_lower(whole.part(CURLUPART_SCHEME).value_or(""))) {
    return "the HTTP client reads its scheme otherwise";
  }
  // A '/', '?' or '#' in a password ends the authority for libcurl, which then
  // reads a host out of the user information: an '@' past the host has no one reading.
  const std::size_t authority_end = (parts.scheme ? parts.scheme->size() + 3 : 0) +
                                    (parts.userinfo ? parts.userinfo->size() + 1 : 0) + parts.host_port.size();
  if (url.find('@', authority_end) != std::string_view::npos) {
    return "an '@' follows its host ('/', '?' and '#' in a user name or password must be percent-encoded)";
  }
  // libcurl reads the same user information and host, or it reads another proxy.
  const std::string probe = "http://" + (parts.userinfo ? *parts.userinfo + "@" : std::string()) + parts.host + "/";
  UrlHandle u;
  if (const CURLUcode rc = curl_url_set(u.handle, CURLUPART_URL, probe.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return curl_url_strerror(rc);
  }
  std::optional<std::string> read_userinfo = u.part(CURLUPART_USER);
  if (auto password = u.part(CURLUPART_PASSWORD)) read_userinfo = read_userinfo.value_or("") + ":" + *password;
  if (read_userinfo.value_or("") != parts.userinfo.value_or("")) {
    return "the HTTP client reads its user information otherwise";
  }
  if (u.part(CURLUPART_ZONEID) || !same_host_text(u.part(CURLUPART_HOST).value_or(""), parts.host)) {
    return "the HTTP client reads its host otherwise";
  }
  return std::nullopt;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%XX" of a user information's part read as its byte; any other '%' stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Result<ProxyReading, ProxyRefusal> read_proxy_url(std::string_view url) {
  if (auto ambiguity = proxy_url_ambiguity(url)) return err(ProxyRefusal{*ambiguity, false});
  const ProxyUrlParts parts = split_proxy_url(url);
  ProxyReading reading;
  reading.scheme = unicode::ascii_lower(parts.scheme.value_or("http"));
  reading.host = parts.host;
  if (reading.host.empty() || reading.host == "[]") return err(ProxyRefusal{"it names no host", false});
  std::string_view port_text = std::string_view(parts.host_port).substr(parts.host.size());
  if (!port_text.empty()) {
    if (port_text.front() != ':') return err(ProxyRefusal{"it names no host", false});
    port_text.remove_prefix(1);
  }
  if (!port_text.empty()) {
    const bool digits = port_text.size() <= 5 && std::all_of(port_text.begin(), port_text.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    const unsigned long value = digits ? std::stoul(std::string(port_text)) : 0;
    if (value == 0 || value > 65535) return err(ProxyRefusal{"invalid port", true});
    reading.port = static_cast<std::uint16_t>(value);
  }
  if (parts.userinfo) {
    const std::string_view userinfo = *parts.userinfo;
    const std::size_t colon = userinfo.find(':');
    reading.user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) reading.password = percent_decoded(userinfo.substr(colon + 1));
  }
  return reading;
}

bool host_in_list(std::string_view host, std::string_view list, std::string_view separators) {
  const std::string wanted = unicode::ascii_lower(host);
  while (!list.empty()) {
    const std::size_t cut = list.find_first_of(separators);
    std::string_view piece = unicode::trim(list.substr(0, cut));
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
    while (!piece.empty() && piece.front() == '*') piece.remove_prefix(1);
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (piece.empty()) continue;
    const std::string entry = unicode::ascii_lower(piece);
    if (wanted == entry) return true;
    if (wanted.size() > entry.size() && wanted.ends_with(entry) && wanted[wanted.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace qm_vaviz::http_client
