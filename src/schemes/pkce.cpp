/*
 * Turns random bytes into text, one unreserved character per byte.
 */
#include "schemes/pkce.hpp"

#include "platform/crypto.hpp"

namespace qm_vaviz::pkce {

SecretString random_text(std::size_t count) {
  const SecretString bytes = crypto::random_bytes(count);
  std::string out(count, '\0');
  // Unsigned, a byte of 200 picks index 2, 'C'; as a signed char it would index below zero.
  for (std::size_t i = 0; i < count; ++i) out[i] = kUnreserved[static_cast<unsigned char>(bytes.data()[i]) % 66];
  return SecretString(std::move(out));
}

}  // namespace qm_vaviz::pkce
