#pragma once
// Our layer over OpenSSL: random bytes, AES-256-GCM and SHA-256; and the one
// hexadecimal, base64 and base64url encoders of the native side.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kAes256KeySize = 32;

// Cryptographically secure random bytes.
SecretString random_bytes(std::size_t count);

// nonce || ciphertext || tag under a fresh random nonce; false when refused.
Result<std::string, Unit> aes256gcm_seal(std::string_view key, std::string_view plaintext);
// As aes256gcm_seal, in the caller's buffer: it holds kGcmNonceSize bytes of
// room followed by the plaintext and comes back as nonce || ciphertext || tag
// (reserve kGcmTagSize more to keep it where it is). Refused: emptied and wiped.
Result<Unit, Unit> aes256gcm_seal_in_place(std::string_view key, std::string& buffer);
// Opens nonce || ciphertext || tag; any failure (short input, a changed byte, another key) is an error.
Result<SecretString, Unit> aes256gcm_open(std::string_view key, std::string_view sealed);
// As aes256gcm_open, in the sealed bytes' own buffer, which the plaintext then
// owns; on a failure it is wiped.
Result<SecretString, Unit> aes256gcm_open_in_place(std::string_view key, std::string&& sealed);

std::string sha256(std::string_view data);

// Two lower-case hexadecimal digits a byte.
std::string hex_encode(std::string_view bytes);
// The bytes of a text of digit pairs, either case. A text of odd length is
// "odd number of digits"; a pair that is not two hexadecimal digits is
// "invalid digit found in string".
Result<SecretString, std::string> hex_decode(std::string_view text);
// RFC 4648 base64 with '=' padding.
std::string base64(std::string_view data);
// The length of the padded base64 of `bytes` bytes.
std::size_t base64_length(std::size_t bytes);
// base64(), appended to `out` in room made for it once.
void append_base64(std::string& out, std::string_view data);
// base64() of the first `length` bytes of `buffer`, written in the same
// buffer from offset `at` on (it must hold at + base64_length(length) bytes).
// The last group is encoded first, so each group is read before anything is
// written over it.
void base64_in_place(char* buffer, std::size_t length, std::size_t at);
// The bytes of padded base64 text, which must be in its one canonical form
// (whole groups of four, '=' only as padding, no bits set beyond the bytes);
// anything else is none.
std::optional<std::string> base64_decode(std::string_view text);
// RFC 4648 base64url without padding.
std::string base64url(std::string_view data);
// An HTTP Basic credential: "Basic " and the padded base64 of user ":" password.
SecretString basic_authorization(std::string_view user, std::string_view password);

}  // namespace qm_vaviz::crypto
