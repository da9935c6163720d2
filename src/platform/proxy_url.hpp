#pragma once
// Proxy URLs as every egress reads them (the HTTP requests over libcurl and
// the WebSocket dial alike), and what a message may quote of them. Part of the
// HTTP client module (http_client_url.cpp, http_client_proxy.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace qm_vaviz::http_client {

// A proxy URL read from a trimmed text: a scheme only where the text begins
// with scheme characters and "://" (else there is none, and the whole text is
// the rest); the authority up to the first '/', '?' or '#'; the user
// information before its last '@'.
struct ProxyUrlParts {
  std::optional<std::string> scheme;    // as written
  std::optional<std::string> userinfo;  // as written, without the '@'
  std::string host_port;                // the rest of the authority
  std::string host;  // of host_port: up to its last ']' when it has one, else up to its first ':'
};
ProxyUrlParts split_proxy_url(std::string_view url);

// A proxy URL as every egress uses it, read once: the scheme (lower case,
// "http" when the text names none), the host as written (an IPv6 literal in
// its brackets), the port when one is written (each egress has its own
// default), and the user name and password of the user information, each
// percent-decoded once. Refused, with the reason, when the reading is not
// sure (proxy_url_ambiguity), the host is empty, or a port is written but is
// not 1 to 65535 in decimal digits alone. A ':' with no port after it names
// none; what follows the authority is no part of a proxy.
struct ProxyReading {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
};
struct ProxyRefusal {
  std::string reason;
  bool port = false;  // the port is what is wrong
};
Result<ProxyReading, ProxyRefusal> read_proxy_url(std::string_view trimmed_url);

// Why libcurl would read the scheme, the user information or the host of a
// proxy URL otherwise than split_proxy_url does (or not at all), or why no
// reading is sure (an '@' past the host); none when it reads them alike. Every
// egress refuses a proxy URL with such a reason.
std::optional<std::string> proxy_url_ambiguity(std::string_view url);

// A proxy URL without whatever any reading could take for its user
// information, for messages that quote it: from where an authority may begin
// (after "scheme:" and its slashes or backslashes, else from the very start)
// up to the last '@' of the text wherever it stands, since a password may hold
// '/', '?', '#' or '\' (such a URL is refused, and its refusal quotes it so).
std::string without_proxy_url_userinfo(std::string_view url);

// A text that may quote one of `proxies` (libcurl's own error texts do, in
// part or whole) with no part of their user information: each quotation of a
// proxy URL is given as without_proxy_url_userinfo gives it, and when any
// piece of a user information would still stand in the text, the text is
// `fallback` instead.
std::string without_proxy_userinfo(std::string_view text, const std::vector<std::string>& proxies,
                                   std::string_view fallback);

// The proxy URLs the environment's variables name (http_proxy, HTTPS_PROXY,
// ALL_PROXY and the rest, either case), as written.
std::vector<std::string> environment_proxy_urls();

}  // namespace qm_vaviz::http_client
