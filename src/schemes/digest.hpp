#pragma once
// HTTP Digest answers (RFC 7616, and RFC 2617 for challenges without qop).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qm_vaviz::digest {

struct Challenge {
  std::string realm;
  std::string nonce;
  std::optional<std::string> qop;
  std::optional<std::string> opaque;
  std::optional<std::string> algorithm;
};

std::optional<Challenge> parse_challenge(std::string_view header);

// The whole Authorization value, "Digest ...". A user name or challenge value
// holding a line break or another control character is refused: it would
// break the header.
VResult<std::string> authorization(const Challenge& challenge, std::string_view username, std::string_view password,
                                   std::string_view method, std::string_view uri, std::string_view cnonce);

std::string md5_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace qm_vaviz::digest
