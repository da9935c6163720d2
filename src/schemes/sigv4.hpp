#pragma once
// AWS Signature Version 4 ("AWS4-HMAC-SHA256") for one request.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qm_vaviz::sigv4 {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SignInput {
  std::string access_key_id;
  std::string_view secret_access_key;
  std::string region;
  std::string service;
  std::string method;
  std::string url;
  Headers headers;
  std::string_view body;
  std::string amz_date;
};

// Authorization, X-Amz-Date and X-Amz-Content-Sha256, in this order.
Headers sign(const SignInput& input);
std::string amz_date_from_unix(std::uint64_t seconds);
// host, canonical URI, canonical query
std::tuple<std::string, std::string, std::string> parse_url(std::string_view url);
std::string hmac(std::string_view key, std::string_view message);
std::string sha256_hex(std::string_view bytes);

}  // namespace qm_vaviz::sigv4
