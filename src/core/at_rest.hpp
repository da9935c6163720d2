#pragma once
// At-rest sealing: one AES-256-GCM key per user, kept in the secret store
// under "store-key" as 64 hexadecimal digits; sealed blobs are
// nonce (12) || ciphertext || tag (16). The workspace file, the cookie jars
// and the OAuth token cache are sealed with it.
//
// The functions keep the names they have always had, in `store::`: the key
// is "the store key" wherever it is used.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/crypto.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::store {

inline constexpr const char* kKeyAccount = "store-key";

// The key, created and stored first when the secret store holds none. A store
// that cannot be read is an error: no key is then created or replaced.
VResult<SecretString> store_key();
// The key when one is stored, nothing when none is; never creates one.
VResult<std::optional<SecretString>> stored_key();

VResult<std::string> encrypt_with(const SecretString& key, std::string_view plaintext);
VResult<SecretString> decrypt_with(const SecretString& key, std::string_view sealed);

// Seals with the user's key, creating the key when there is none yet.
VResult<std::string> seal(std::string_view plaintext);
// The room encrypt_in_place_with needs before the plaintext (the nonce's place).
inline constexpr std::size_t kSealRoom = crypto::kGcmNonceSize;
// As encrypt_with, in the caller's buffer: kSealRoom bytes of room and the
// plaintext in, the sealed blob out (16 bytes longer: reserve them to keep it
// in place).
VResult<Unit> encrypt_in_place_with(const SecretString& key, std::string& buffer);
// Opens with the user's key. Without a stored key nothing can be opened: the
// answer is the decryption failure, and no key is created for it.
VResult<SecretString> unseal(std::string_view sealed);
// As unseal, in the sealed bytes' own buffer, which the plaintext then owns.
VResult<SecretString> unseal_in_place(std::string&& sealed);

}  // namespace qm_vaviz::store
