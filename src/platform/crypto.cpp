/*
 * Seals and opens byte strings with AES-256-GCM and converts bytes to and from hexadecimal and
 * base64 text. Sealing and opening share one routine, gcm_run, and one layout: nonce, ciphertext,
 * tag. The copying and in-place variants differ only in where the buffers lie and what is wiped.
 * The base64 encoders share one set of group writers, driven by tables built at first use and only
 * read afterwards. Apart from those tables the functions share no state and need no call order.
 */
#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/memory.hpp"

namespace qm_vaviz::crypto {
namespace {

// Owns one OpenSSL context for a single run, so every early return in gcm_run frees it. The
// pointer is null when allocation failed, which gcm_run checks and the free call accepts.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const auto* as_bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, so a caller must test the
// sign before combining digits.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// AES-256-GCM over `length` bytes from `in` to `out` (the same place or apart)
// under the nonce at `nonce`. Sealing writes the tag to `tag`; opening checks
// the tag found there and is false when it does not match.
bool gcm_run(bool seal, std::string_view key, const unsigned char* nonce, const unsigned char* in, unsigned char* out,
             std::size_t length, unsigned char* tag) {
  const int enc = seal ? 1 : 0;
  CipherContext c;
  int written = 0;
  int final_written = 0;
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce is read. The last call processes all bytes in one go; its length is an int, which is
  // why sealable bounds it.
  if (c.ctx == nullptr || EVP_CipherInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(c.ctx, nullptr, nullptr, as_bytes(key), nonce, enc) != 1 ||
      EVP_CipherUpdate(c.ctx, out, &written, in, static_cast<int>(length)) != 1) {
    return false;
  }
  // When opening, the expected tag must be in the context before the final step, since that step
  // compares it. By then the unverified plaintext is already in `out`, so callers must discard it
  // on false.
  if (!seal && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) return false;
  if (EVP_CipherFinal_ex(c.ctx, out + written, &final_written) != 1) return false;
  // The tag exists only after the final step, so sealing fetches it last.
  return !seal || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
}

bool gcm_encrypt(std::string_view key, const unsigned char* nonce, const unsigned char* in, unsigned char* out,
                 std::size_t length, unsigned char* tag) {
  return gcm_run(true, key, nonce, in, out, length, tag);
}

// The tag is read before any plaintext is written: opening in place may write over it.
bool gcm_decrypt(std::string_view key, const unsigned char* nonce, const unsigned char* in, unsigned char* out,
                 std::size_t length, const unsigned char* tag) {
  // gcm_run takes a mutable tag pointer because sealing writes through it; the local copy keeps
  // the caller's bytes const.
  unsigned char expected[kGcmTagSize];
  std::copy(tag, tag + kGcmTagSize, expected);
  return gcm_run(false, key, nonce, in, out, length, expected);
}

// The length must fit the int that gcm_run casts it to, with some room left over.
bool sealable(std::string_view key, std::size_t length) {
  return key.size() == kAes256KeySize && length <= INT_MAX - 64;
}

}  // namespace

SecretString random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // There is no error result: a failed draw is repeated until it succeeds, so a caller never
  // receives the zero bytes the string began with.
  while (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
  }
  return SecretString(std::move(bytes));
}

Result<std::string, Unit> aes256gcm_seal(std::string_view key, std::string_view plaintext) {
  if (!sealable(key, plaintext.size())) return err(Unit{});
  // A new nonce for each seal: repeating one under the same key would break GCM's secrecy and its
  // authentication.
  const SecretString nonce = random_bytes(kGcmNonceSize);
  // Sized once for all three parts: 5 bytes of plaintext give 12 + 5 + 16 = 33.
  std::string out(kGcmNonceSize + plaintext.size() + kGcmTagSize, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.data(), nonce.data() + kGcmNonceSize, out.begin());
  if (!gcm_encrypt(key, dest, as_bytes(plaintext), dest + kGcmNonceSize, plaintext.size(),
                   dest + kGcmNonceSize + plaintext.size())) {
    return err(Unit{});
  }
  return out;
}

Result<Unit, Unit> aes256gcm_seal_in_place(std::string_view key, std::string& buffer) {
  if (buffer.size() < kGcmNonceSize || !sealable(key, buffer.size() - kGcmNonceSize)) return err(Unit{});
  const std::size_t length = buffer.size() - kGcmNonceSize;
  const SecretString nonce = random_bytes(kGcmNonceSize);
  std::copy(nonce.data(), nonce.data() + kGcmNonceSize, buffer.begin());
  buffer.resize(buffer.size() + kGcmTagSize);
  // Taken only after the resize, which may move the buffer and would leave an earlier pointer
  // dangling.
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  if (!gcm_encrypt(key, bytes, bytes + kGcmNonceSize, bytes + kGcmNonceSize, length, bytes + kGcmNonceSize + length)) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.clear();
    return err(Unit{});
  }
  return Unit{};
}

Result<SecretString, Unit> aes256gcm_open(std::string_view key, std::string_view sealed) {
  // The shortest valid input is 28 bytes, a nonce and a tag around an empty plaintext; the check
  // also keeps the subtraction below from wrapping.
  if (key.size() != kAes256KeySize || sealed.size() < kGcmNonceSize + kGcmTagSize) return err(Unit{});
  const std::size_t length = sealed.size() - kGcmNonceSize - kGcmTagSize;
  std::string plain(length, '\0');
  const auto* in = as_bytes(sealed);
  const bool opened = gcm_decrypt(key, in, in + kGcmNonceSize, reinterpret_cast<unsigned char*>(plain.data()), length,
                                  in + kGcmNonceSize + length);
  SecretString result(std::move(plain));
  if (!opened) return err(Unit{});  // the partial plaintext is wiped with `result`
  return result;
}

// Takes over the caller's string, so ciphertext and plaintext share one allocation. The plaintext
// starts 12 bytes in and is shifted down over the nonce, a move whose ranges can overlap.
Result<SecretString, Unit> aes256gcm_open_in_place(std::string_view key, std::string&& sealed) {
  std::string bytes = std::move(sealed);
  if (key.size() != kAes256KeySize || bytes.size() < kGcmNonceSize + kGcmTagSize) return err(Unit{});
  const std::size_t length = bytes.size() - kGcmNonceSize - kGcmTagSize;
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  const bool opened =
      gcm_decrypt(key, data, data + kGcmNonceSize, data + kGcmNonceSize, length, data + kGcmNonceSize + length);
  // The plaintext moves to the front and the rest is wiped before it is cut
  // off; a plaintext that failed its tag is wiped whole.
  if (opened) std::memmove(data, data + kGcmNonceSize, length);
  // With 33 sealed bytes and a good tag, 5 are kept and the 28 behind them wiped; with a bad tag
  // none are kept and all 33 are wiped.
  const std::size_t kept = opened ? length : 0;
  OPENSSL_cleanse(data + kept, bytes.size() - kept);
  bytes.resize(kept);
  if (!opened) return err(Unit{});
  return SecretString(std::move(bytes));
}

// Returns the 32 raw digest bytes, not text; hex_encode makes them printable.
std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(as_bytes(data), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would index before the table.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<SecretString, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return err(std::string("odd number of digits"));
  std::string bytes(text.size() / 2, '\0');
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      // The pairs decoded so far may be part of a secret, so they are wiped before the plain
      // string is released.
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return err(std::string("invalid digit found in string"));
    }
    bytes[i / 2] = static_cast<char>(high * 16 + low);
  }
  return SecretString(std::move(bytes));
}

namespace {

// An alphabet of 64 characters, also as the two characters of every 12 bits,
// so that three bytes are written with two lookups.
struct Base64Alphabet {
  char single[64];
  char pairs[4096][2];
  explicit Base64Alphabet(const char* alphabet) {
    for (int i = 0; i < 64; ++i) single[i] = alphabet[i];
    // The index is 12 bits, its upper six choosing the first character and its lower six the
    // second: 1238 is 19 and 22, "TW" in the standard alphabet.
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = alphabet[i >> 6];
      pairs[i][1] = alphabet[i & 63];
    }
  }
};

const Base64Alphabet& standard_alphabet() {
  static const Base64Alphabet alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  return alphabet;
}

const Base64Alphabet& url_alphabet() {
  static const Base64Alphabet alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  return alphabet;
}

// Four characters for each whole group of three bytes; a remainder adds four when padded, else one
// more than its bytes. Four bytes take 8 characters padded and 6 unpadded.
std::size_t text_length(std::size_t length, bool padded) {
  const std::size_t rest = length % 3;
  return length / 3 * 4 + (rest == 0 ? 0 : padded ? 4 : rest + 1);
}

// Three bytes as four characters. The bytes are read before any character is
// written, so the text may end where the bytes began (base64_in_place).
void write_group(char* at, const unsigned char* from, const Base64Alphabet& alphabet) {
  // The bytes of "Man" make 0x4D616E, whose halves 0x4D6 and 0x16E look up "TW" and "Fu".
  const unsigned n = (unsigned{from[0]} << 16) | (unsigned{from[1]} << 8) | from[2];
  std::memcpy(at, alphabet.pairs[n >> 12], 2);
  std::memcpy(at + 2, alphabet.pairs[n & 0xfff], 2);
}

// The last one or two bytes as two or three characters, then '=' up to four when padded.
void write_tail(char* at, const unsigned char* from, std::size_t rest, const Base64Alphabet& alphabet, bool padded) {
  // The second byte is read only when it exists, so the tail never reads past the data. The single
  // byte 0x4D gives the digits 19 and 16, "TQ", then "==" when padded.
  const unsigned n = (unsigned{from[0]} << 16) | (rest == 2 ? unsigned{from[1]} << 8 : 0u);
  at[0] = alphabet.single[(n >> 18) & 63];
  at[1] = alphabet.single[(n >> 12) & 63];
  if (rest == 2) at[2] = alphabet.single[(n >> 6) & 63];
  if (padded) {
    if (rest == 1) at[2] = '=';
    at[3] = '=';
  }
}

// RFC 4648 base64 over the given alphabet, with or without '=' padding,
// appended to `out`: its room is made once and the text written by index.
void append_base64_with(std::string& out, std::string_view data, const Base64Alphabet& alphabet, bool padded) {
  const std::size_t whole = data.size() / 3;
  const std::size_t rest = data.size() % 3;
  // Text already in `out` stays in front. `data` must not point into `out`, as growing it may move
  // the storage.
  const std::size_t start = out.size();
  memory::reserve(out, start + text_length(data.size(), padded));
  out.resize(start + text_length(data.size(), padded));
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  char* at = out.data() + start;
  for (std::size_t i = 0; i < whole; ++i, in += 3, at += 4) write_group(at, in, alphabet);
  if (rest != 0) write_tail(at, in, rest, alphabet, padded);
}

// The value of each character of the standard alphabet; -1 for the others.
struct Base64Values {
  signed char of[256];
  Base64Values() {
    for (signed char& v : of) v = -1;
    // The table has no terminating zero, so its length is given explicitly.
    const std::string_view alphabet(standard_alphabet().single, 64);
    for (std::size_t i = 0; i < alphabet.size(); ++i) of[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
};

const Base64Values& standard_values() {
  static const Base64Values values;
  return values;
}

}  // namespace

std::size_t base64_length(std::size_t bytes) { return text_length(bytes, true); }

std::string base64(std::string_view data) {
  std::string out;
  append_base64(out, data);
  return out;
}

void append_base64(std::string& out, std::string_view data) { append_base64_with(out, data, standard_alphabet(), true); }

void base64_in_place(char* buffer, std::size_t length, std::size_t at) {
  const Base64Alphabet& alphabet = standard_alphabet();
  const auto* in = reinterpret_cast<const unsigned char*>(buffer);
  // Counts the whole groups and is also the index of the tail behind them. For 4 bytes at offset
  // 0, the tail reads byte 3 and writes 4 to 7, then group 0 reads 0 to 2 and writes 0 to 3.
  std::size_t group = length / 3;
  const std::size_t rest = length % 3;
  // Last group first: each group's text lies at or after its bytes.
  if (rest != 0) write_tail(buffer + at + group * 4, in + group * 3, rest, alphabet, true);
  while (group > 0) {
    --group;
    write_group(buffer + at + group * 4, in + group * 3, alphabet);
  }
}

std::string base64url(std::string_view data) {
  std::string out;
  append_base64_with(out, data, url_alphabet(), false);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding; any other '=' is met as a digit below and refused, as in
  // "====". Empty text passes through to an empty result.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t size = text.size() / 4 * 3 - padding;
  const Base64Values& values = standard_values();
  std::string out;
  memory::reserve(out, size);
  out.resize(size);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* at = out.data();
  for (std::size_t group = 0; group < text.size() / 4; ++group, in += 4) {
    const bool last = group + 1 == text.size() / 4;
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t n = 0;
    int invalid = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Padding positions count as zero bits, so the group still fills 24 bits.
      const int value = i < digits ? values.of[in[i]] : 0;
      invalid |= value;  // negative for a character outside the alphabet
      n = (n << 6) | static_cast<std::uint32_t>(value & 63);
    }
    if (invalid < 0) return std::nullopt;
    const char bytes[3] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    // Four digits carry three bytes, three carry two and two carry one. "QQ==" makes 0x410000 and
    // yields one byte; "QR==" makes 0x411000, whose leftover bits are not zero, and is refused.
    const std::size_t kept = digits - 1;
    // The bits of the digits beyond the last byte are padding's share: zero.
    if (kept < 3 && (n & ((1u << (8 * (3 - kept))) - 1)) != 0) return std::nullopt;
    std::memcpy(at, bytes, kept);
    at += kept;
  }
  return out;
}

SecretString basic_authorization(std::string_view user, std::string_view password) {
  std::string joined;
  // Reserving the exact size keeps the appends from reallocating, which would leave a copy of the
  // password in freed memory.
  joined.reserve(user.size() + 1 + password.size());
  joined.append(user).append(1, ':').append(password);
  // The joined pair is as secret as the password, so it is held in a SecretString while encoded:
  // "a" and "b" become "a:b", then "YTpi".
  const SecretString pair(std::move(joined));
  SecretString encoded(base64(pair.view()));
  return SecretString("Basic " + std::string(encoded.view()));
}

}  // namespace qm_vaviz::crypto
