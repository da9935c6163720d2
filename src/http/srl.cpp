/*
 * Turns a resolved secret into header or query text, and supplies the request target and random
 * digits that a Digest answer needs.
 */
#include "http/srl.hpp"

#include "platform/crypto.hpp"
#include "platform/percent_encoding.hpp"

namespace qm_vaviz::srl {

std::pair<std::string, std::string> build_auth_header(const AuthSpec& auth, std::string_view secret) {
  // An API key goes in bare under its own header name; any other scheme reaching this point is
  // sent as a bearer token.
  if (auth.scheme == "apikey") return {auth.header_name.value_or("X-Api-Key"), std::string(secret)};
  return {"Authorization", "Bearer " + std::string(secret)};
}

std::string request_uri(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    rest = url.substr(scheme_end + 3);
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  std::string uri(rest.substr(slash));
  // The fragment never leaves the client, so it is not part of what is signed.
  if (const std::size_t hash = uri.find('#'); hash != std::string::npos) uri.erase(hash);
  return uri;
}

std::string random_hex(std::size_t n) {
  return crypto::hex_encode(crypto::random_bytes(n).view());
}

std::string urlencode(std::string_view text) { return percent::encode(text); }

void append_query_key(std::string& url, std::string_view name, std::string_view key) {
  const std::size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (hash != std::string::npos) url.resize(hash);
  url += url.find('?') != std::string::npos ? '&' : '?';
  url += urlencode(name) + "=" + urlencode(key);
  url += fragment;
}

}  // namespace qm_vaviz::srl
