#pragma once
// At-rest encryption: one AES-256-GCM key per user, kept in the secret store
// under "store-key" as 64 hexadecimal digits; sealed blobs are
// nonce (12) || ciphertext || tag (16).

#include <string>
#include <string_view>

#include "platform/secret_string.hpp"
#include "core/error.hpp"

namespace qm_vaviz::store {

inline constexpr const char* kKeyAccount = "store-key";

// The key, created and stored first when the secret store holds none. A store
// that cannot be read is an error: no key is then created or replaced.
VResult<SecretString> store_key();
VResult<std::string> encrypt_with(const SecretString& key, std::string_view plaintext);
VResult<SecretString> decrypt_with(const SecretString& key, std::string_view sealed);

std::string hex_encode(std::string_view bytes);
VResult<SecretString> hex_decode(std::string_view text);

}  // namespace qm_vaviz::store
