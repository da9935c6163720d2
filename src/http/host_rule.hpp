#pragma once
// The host rule of every connection, HTTP requests and WebSocket dials alike
// (hosts.cpp): which hosts a request may name, and whether the address a
// connection reached is private.

#include <optional>
#include <string>
#include <string_view>

namespace qm_vaviz::http_engine {

// The host of a URL (as host_of reads it) when it is not a usable host once
// normalised (normalize_host), so that no request may name it to a resolver or
// a proxy; none when it is usable or the URL has none.
std::optional<std::string> unusable_target(std::string_view url);

// The refusal text of a host that is not usable, naming it (as valid UTF-8).
std::string unusable_host_message(std::string_view host);

// Whether the address a connection reached (numeric, perhaps with the "%scope"
// of its interface) is private.
bool is_private_address(std::string_view address);

}  // namespace qm_vaviz::http_engine
