/*
 * Takes the host out of a URL's text, reduces it to the spelling a connection would use, and
 * decides from that whether it is private and whether it may be named at all. The order matters:
 * the private tests compare exact lower-case bytes and strict dotted-decimal IPv4, so
 * converted_host must first turn 0x7f.1 into 127.0.0.1. In private_host, private_target and
 * unusable_target a returned string is the host to refuse and none means pass, whereas none from
 * normalize_host means failure. No state is kept between calls.
 */
#include "http/hosts.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "http/host_rule.hpp"
#include "platform/http_client.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_engine {
namespace {

std::optional<std::array<std::uint8_t, 4>> strict_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (part < 4) {
    const std::size_t start = i;
    // The digit loop takes up to four digits, one more than is allowed, so a longer run is caught
    // by the digits > 3 test while value stays at most 9999.
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) value = value * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

bool private_ipv4(const std::array<std::uint8_t, 4>& a) {
  if (a[0] == 10 || a[0] == 127) return true;
  // The mask keeps the top four bits, so second bytes 16 to 31 match: 31 & 0xf0 is 16, but 32 &
  // 0xf0 is 32.
  if (a[0] == 172 && (a[1] & 0xf0) == 16) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 100 && (a[1] & 0xc0) == 64) return true;
  if (a == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return true;
  if (a == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return true;
  return false;
}

bool private_name(std::string_view host) {
  if (host == "localhost") return true;
  // Each suffix starts with its dot, so printer.lan matches and vlan does not.
  for (std::string_view suffix : {".localhost", ".local", ".internal", ".lan", ".home.arpa"}) {
    if (host.ends_with(suffix)) return true;
  }
  return false;
}

bool private_by_name_or_ipv4(std::string_view host) {
  if (private_name(host)) return true;
  const auto v4 = strict_ipv4(host);
  return v4 && private_ipv4(*v4);
}

std::string dotted(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// False also covers text that is no IPv6 address, so the answer alone does not show that the host
// was parsed.
bool private_ipv6(std::string_view host) {
  if (host.find_first_of("%[]") != std::string_view::npos) return false;
  const std::string text(host);
  in6_addr addr{};
  if (inet_pton(AF_INET6, text.c_str(), &addr) != 1) return false;
  const std::uint8_t* b = addr.s6_addr;
  static constexpr std::uint8_t kZero[16] = {};
  if (std::equal(b, b + 16, kZero)) return true;  // ::
  if (std::equal(b, b + 15, kZero) && b[15] == 1) return true;  // ::1
  if ((b[0] & 0xfe) == 0xfc) return true;                        // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;        // fe80::/10
  const bool mapped = std::equal(b, b + 10, kZero) && b[10] == 0xff && b[11] == 0xff;
  const bool compatible = std::equal(b, b + 12, kZero);
  if (mapped || compatible) return private_by_name_or_ipv4(dotted(b + 12));
  return false;
}

// One IPv4 number part as URL parsers read it: 0x.. hexadecimal, 0.. octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A digit outside the base makes the whole part no number, so 08 is refused as octal.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checking after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow.
    if (value > 0xffffffffULL) return std::nullopt;
  }
  // An empty part, as in 1..2, is no number, but a bare 0x has lost its prefix by now and reads as
  // 0.
  if (part.empty() && base == 10) return std::nullopt;
  return value;
}

// 127.1, 0x7f.1, 2130706433, 0177.0.0.1 ... as dotted decimal; none when the
// text is not such a number.
std::optional<std::string> numeric_ipv4(std::string_view host) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const auto value = ipv4_number(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = 0;
  // Parts before the last fill one byte each from the top, and the last fills all the bytes that
  // remain: 127.1 gives 127 << 24 | 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    address |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last = parts.back();
  // The last part's limit depends on the count: below 2^32 when alone, 2^24 after one part, 2^8
  // after three. The 64-bit constant keeps the shift by 32 defined.
  if (last >= (1ULL << (8 * (5 - parts.size())))) return std::nullopt;
  address |= last;
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  return dotted(bytes);
}

// Decodes in a single pass, so %2525 becomes %25 and no further; a '%' without two hex digits
// after it stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> host_of(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t at = url.find("://"); at != std::string_view::npos) {
    rest = url.substr(at + 3);
    if (const std::size_t next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  }
  if (const std::size_t cut = rest.find_first_of("/?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // Brackets are handled before the port, since the colons inside them belong to the address.
  if (!rest.empty() && rest.front() == '[') {
    rest.remove_prefix(1);
    if (const std::size_t close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close);
  } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  rest = unicode::trim(rest);
  if (rest.empty()) return std::nullopt;
  return unicode::ascii_lower(rest);
}

// Expects a converted host: 127.1 as written is neither strict IPv4 nor IPv6 and answers false.
bool is_private_host(std::string_view host) {
  if (private_by_name_or_ipv4(host)) return true;
  return private_ipv6(host);
}

namespace {

// normalize_host before the usable-host rule.
std::optional<std::string> converted_host(std::string_view raw) {
  // Brackets as written enclose an address; escaped ones decode to text no host holds.
  if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') raw = raw.substr(1, raw.size() - 2);
  std::string host = percent_decoded(raw);
  // An IPv6 address with a '%' in it has no one reading: libcurl takes what
  // follows the '%' for a zone id ([f0::%65] is f0:: on interface 65), while
  // decoding it gives another address (f0::e); an escaped ':' makes an address
  // of a name. Such a host is converted to nothing, so no connection uses it.
  if (raw.find('%') != std::string_view::npos && host.find(':') != std::string::npos) return std::nullopt;
  auto ascii = http_client::idn_to_ascii(host);
  if (!ascii) return std::nullopt;
  host = unicode::ascii_lower(*ascii);
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Trailing dots must be gone by now, because the empty part after the last dot would stop
  // 127.0.0.1. from reading as a number.
  if (auto v4 = numeric_ipv4(host)) return *v4;
  const std::string without_zone = host.substr(0, host.find('%'));
  in6_addr addr{};
  if (inet_pton(AF_INET6, without_zone.c_str(), &addr) == 1) {
    char text[INET6_ADDRSTRLEN] = {};
    // Writing the parsed address back gives its spellings one text: 0:0:0:0:0:0:0:1 becomes ::1.
    if (inet_ntop(AF_INET6, &addr, text, sizeof text) != nullptr) return text;
  }
  return host;
}

bool name_char(char c) { return g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_'; }

}  // namespace

bool usable_host(std::string_view host) {
  if (host.empty()) return false;
  if (std::all_of(host.begin(), host.end(), name_char)) return true;
  // An IPv6 address fails the name test by its colons and is checked here. Limiting the characters
  // first also keeps out a zero byte, at which inet_pton would stop reading and accept only the
  // beginning.
  if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  const std::string text(host);
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

std::optional<std::string> normalize_host(std::string_view raw) {
  std::optional<std::string> host = converted_host(raw);
  if (!host || !usable_host(*host)) return std::nullopt;
  return host;
}

std::optional<std::string> private_host(std::string_view form) {
  const std::optional<std::string> host = converted_host(form);
  if (!host) return std::string(form);  // a name the client cannot convert is refused, not guessed at
  if (is_private_host(*host)) return host;  // one that is not usable is refused where it is dialled
  return std::nullopt;
}

std::optional<std::string> private_target(std::string_view url) {
  std::vector<std::string> forms;
  if (auto own = host_of(url)) forms.push_back(std::move(*own));
  // The two readers may take different hosts from an oddly written URL, so both are tested and one
  // private reading is enough to refuse.
  if (auto parsed = http_client::url_host(url)) forms.push_back(std::move(*parsed));
  for (const std::string& form : forms) {
    if (auto refused = private_host(form)) return refused;
  }
  return std::nullopt;
}

bool is_private_address(std::string_view address) {
  // With the scope left on, fe80::1%eth0 would not convert, and private_ipv6 answers false for
  // text holding a '%'.
  const std::string_view bare = address.substr(0, address.find('%'));  // a scope names an interface, not an address
  return is_private_host(normalize_host(bare).value_or(std::string(bare)));
}

std::optional<std::string> unusable_target(std::string_view url) {
  std::optional<std::string> host = host_of(url);
  // The host is returned as host_of read it, since normalising has given nothing to show.
  if (!host || normalize_host(*host)) return std::nullopt;
  return host;
}

std::string unusable_host_message(std::string_view host) {
  return "the host \"" + unicode::utf8_lossy(host) +
         "\" is not a usable host name (it holds a character that no host name may hold, or cannot be converted to "
         "ASCII)";
}

// Shows whatever host it is given, so a caller that must not reveal a borrowed value has to
// replace the name first, as named_host does.
std::string guard_message(std::string_view host) {
  return "blocked by SSRF policy: this collection was shared with you, so it may not target the private/internal host \"" +
         unicode::utf8_lossy(host) + "\" (#465)";
}

}  // namespace qm_vaviz::http_engine
