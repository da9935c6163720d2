#include "core/at_rest.hpp"

#include <glib.h>

#include <mutex>

#include "platform/crypto.hpp"
#include "core/secret_store.hpp"

namespace qm_vaviz::store {
namespace {
// Makes the read and, on first use, the creation of the key one step.
std::mutex key_lock;
}  // namespace

std::string hex_encode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

VResult<SecretString> hex_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = g_ascii_xdigit_value(text[i]);
    const int low = g_ascii_xdigit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      SecretString wipe(std::move(bytes));
      return err(VavizError::store("invalid digit found in string"));
    }
    bytes += static_cast<char>(high * 16 + low);
  }
  return SecretString(std::move(bytes));
}

VResult<SecretString> store_key() {
  std::lock_guard guard(key_lock);
  VResult<std::optional<SecretString>> entry = secret_store::get(kKeyAccount);
  if (!entry) return err(std::move(entry).error());
  if (!entry->has_value()) {
    SecretString key = crypto::random_bytes(crypto::kAes256KeySize);
    SecretString text(hex_encode(key.view()));
    VResult<Unit> stored = secret_store::set(kKeyAccount, text.view());
    if (!stored) return err(std::move(stored).error());
    return key;
  }
  const SecretString& text = **entry;
  if (text.size() % 2 != 0) return err(VavizError::store("bad key length"));
  VResult<SecretString> key = hex_decode(text.view());
  if (!key) return key;
  if (key->size() != crypto::kAes256KeySize) return err(VavizError::store("corrupt store key"));
  return key;
}

VResult<std::string> encrypt_with(const SecretString& key, std::string_view plaintext) {
  auto sealed = crypto::aes256gcm_seal(key.view(), plaintext);
  if (!sealed) return err(VavizError::store("store encryption failed"));
  return std::move(sealed).value();
}

VResult<SecretString> decrypt_with(const SecretString& key, std::string_view sealed) {
  auto opened = crypto::aes256gcm_open(key.view(), sealed);
  if (!opened) return err(VavizError::store("store decryption failed"));
  return std::move(opened).value();
}

}  // namespace qm_vaviz::store
