#pragma once
// Which host a URL names, and whether a host is private or internal. The
// WebSocket client uses the same rules for its own guard and egress choice.

#include <optional>
#include <string>
#include <string_view>

namespace qm_vaviz::http_engine {

// The host of a URL text, ASCII lower-cased, without user information, port or
// brackets; none when nothing is left. Never fails; not a full URL parse.
std::optional<std::string> host_of(std::string_view url);

// Exact-byte test of a host as host_of gives it: private, loopback, link-local
// or internal names and addresses.
bool is_private_host(std::string_view host);

// Whether a host, in the form normalize_host gives, may be named to the
// resolver, on a request line or a CONNECT line and in a Host header: an IPv6
// address, or a name of ASCII letters, digits, '.', '-' and '_' only. No URL
// delimiter ('/', '?', '#', '@', '\\', ':', '%', brackets), no blank, no
// control character and no '*' passes. The one rule for every connection.
bool usable_host(std::string_view host);

// A host in the form in which a connection addresses it: percent escapes
// decoded, international names converted to ASCII exactly as the HTTP client
// converts them, trailing dots removed, IPv4 numbers in any accepted notation
// written dotted-decimal, IPv6 in canonical text. None when the host is not
// ASCII and the HTTP client cannot convert it, and none when what it comes to
// is not a usable host (usable_host): nothing this gives can break a request.
// An IPv6 address holding a '%' (a zone id to libcurl, an escape to a decoder)
// and a host whose escapes decode to a ':' have no one reading: none. The host
// rule of every connection built on it: http/host_rule.hpp.
std::optional<std::string> normalize_host(std::string_view host);

// The private host that a host would reach once normalised (normalize_host,
// before its usable-host rule, which the dial applies), or the host as given
// when it cannot be converted; none when it passes.
std::optional<std::string> private_host(std::string_view host);

// The private host that a URL would reach, tested in every form the URL can be
// read in (our own host rule and the HTTP client's URL parser); none when all
// pass. A form that cannot be normalised is refused as it stands.
std::optional<std::string> private_target(std::string_view url);

// The refusal text of the private-host guard, naming the host (as valid UTF-8).
std::string guard_message(std::string_view host);

}  // namespace qm_vaviz::http_engine
