// URLs and host names as libcurl reads them.

#include <glib.h>

#include <algorithm>

#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"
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

// Where the authority of a URL text may begin, under any reading of it: after
// "scheme:" and the slashes (one, two, three, or backslashes) that follow;
// from the very start when no slash follows the colon, since the text may then
// be "user:password@host" with no scheme at all.
std::size_t authority_start(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url[0])) return 0;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  std::size_t at = colon + 1;
  while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
  return at == colon + 1 ? 0 : at;
}

}  // namespace

std::string without_userinfo(std::string_view url) {
  const std::size_t start = authority_start(url);
  const std::size_t end = std::min(url.find_first_of("/\\?#", start), url.size());
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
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
