/*
 * Seals and opens data with the user's single AES key, which lives in the secret store as
 * hexadecimal text. Sealing goes through store_key, which may create the key; opening goes through
 * stored_key, which never does. Reads and creation of the key share one mutex, while the
 * encryption itself runs outside it.
 */
#include "core/at_rest.hpp"

#include <mutex>

#include "core/secret_store.hpp"
#include "platform/crypto.hpp"

namespace qm_vaviz::store {
namespace {
// Makes the read and, on first use, the creation of the key one step.
std::mutex key_lock;

// The entry must decode to exactly 32 bytes: 64 digits pass, 62 give 31 bytes and are refused, and
// 63 already fail the parity test.
VResult<SecretString> decode_key(const SecretString& text) {
  if (text.size() % 2 != 0) return err(VavizError::store("bad key length"));
  auto key = crypto::hex_decode(text.view());
  if (!key) return err(VavizError::store(std::move(key).error()));
  if (key->size() != crypto::kAes256KeySize) return err(VavizError::store("corrupt store key"));
  return std::move(key).value();
}

// Reads the entry; the caller holds `key_lock`.
VResult<std::optional<SecretString>> read_key() {
  VResult<std::optional<SecretString>> entry = secret_store::get(kKeyAccount);
  // A failed read stays distinct from a missing entry. If the two were merged, store_key would
  // write a new key over one that still exists.
  if (!entry) return err(std::move(entry).error());
  if (!entry->has_value()) return std::optional<SecretString>();
  VResult<SecretString> key = decode_key(**entry);
  if (!key) return err(std::move(key).error());
  return std::optional<SecretString>(std::move(key).value());
}

VResult<SecretString> decryption_failed() { return err(VavizError::store("store decryption failed")); }
VavizError encryption_failed() { return VavizError::store("store encryption failed"); }

// The key to open with: without a stored key nothing can be opened.
VResult<SecretString> opening_key() {
  VResult<std::optional<SecretString>> key = stored_key();
  if (!key) return err(std::move(key).error());
  if (!key->has_value()) return decryption_failed();
  return std::move(**key);
}

}  // namespace

VResult<SecretString> store_key() {
  // Held from the read to the write. Otherwise two first callers could each create a key, and data
  // sealed with the overwritten one could not be opened again. The mutex is not recursive, so call
  // read_key here, not stored_key.
  std::lock_guard guard(key_lock);
  VResult<std::optional<SecretString>> stored = read_key();
  if (!stored) return err(std::move(stored).error());
  if (stored->has_value()) return std::move(**stored);
  SecretString key = crypto::random_bytes(crypto::kAes256KeySize);
  const SecretString text(crypto::hex_encode(key.view()));
  VResult<Unit> written = secret_store::set(kKeyAccount, text.view());
  // A key that could not be stored is not handed out, since nothing sealed with it could be opened
  // after a restart.
  if (!written) return err(std::move(written).error());
  return key;
}

VResult<std::optional<SecretString>> stored_key() {
  std::lock_guard guard(key_lock);
  return read_key();
}

VResult<std::string> encrypt_with(const SecretString& key, std::string_view plaintext) {
  auto sealed = crypto::aes256gcm_seal(key.view(), plaintext);
  if (!sealed) return err(encryption_failed());
  return std::move(sealed).value();
}

// For 100 bytes of plaintext the buffer comes in with 112 bytes and leaves with 128.
VResult<Unit> encrypt_in_place_with(const SecretString& key, std::string& buffer) {
  if (!crypto::aes256gcm_seal_in_place(key.view(), buffer)) return err(encryption_failed());
  return Unit{};
}

VResult<SecretString> decrypt_with(const SecretString& key, std::string_view sealed) {
  auto opened = crypto::aes256gcm_open(key.view(), sealed);
  // A wrong key, a changed byte and a truncated blob all end in this same error.
  if (!opened) return decryption_failed();
  return std::move(opened).value();
}

VResult<std::string> seal(std::string_view plaintext) {
  VResult<SecretString> key = store_key();
  if (!key) return err(std::move(key).error());
  return encrypt_with(key.value(), plaintext);
}

VResult<SecretString> unseal(std::string_view sealed) {
  VResult<SecretString> key = opening_key();
  if (!key) return key;
  return decrypt_with(key.value(), sealed);
}

VResult<SecretString> unseal_in_place(std::string&& sealed) {
  VResult<SecretString> key = opening_key();
  if (!key) return key;
  // The buffer is given up only here; when the key is missing, the caller's bytes are untouched.
  auto opened = crypto::aes256gcm_open_in_place(key->view(), std::move(sealed));
  if (!opened) return decryption_failed();
  return std::move(opened).value();
}

}  // namespace qm_vaviz::store
