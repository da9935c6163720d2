#pragma once
// Request preparation helpers: what a resolved secret becomes on the wire.
// None of them keeps a copy of the secret it is given.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "http/request_types.hpp"

namespace qm_vaviz::srl {

// The header of a vault credential: an API-key header for "apikey", else a bearer token.
std::pair<std::string, std::string> build_auth_header(const AuthSpec& auth, std::string_view secret);
// The request target of a URL as HTTP Digest signs it: path and query, "/" when none.
std::string request_uri(std::string_view url);
// 2n lower-case hexadecimal digits of cryptographic randomness.
std::string random_hex(std::size_t n);
// Percent-encoding of every byte but A-Z a-z 0-9 - . _ ~, in upper-case hex.
std::string urlencode(std::string_view text);
// An API key as a query parameter name=key (both percent-encoded), before any fragment.
void append_query_key(std::string& url, std::string_view name, std::string_view key);

}  // namespace qm_vaviz::srl
