#pragma once
// SecretString: bytes of a secret that wipe themselves. Move-only; the
// moved-from value is left empty and wiped.

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

namespace qm_vaviz {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const char* data, std::size_t size) : value_(data, size) {}
  ~SecretString() { wipe(); }

  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      other.wipe();
    }
    return *this;
  }

  // A second owner of the same bytes, for a holder that outlives this one.
  SecretString copy() const { return SecretString(value_); }

  std::string_view view() const { return value_; }
  const char* data() const { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

  void wipe() {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_.clear();
  }

 private:
  std::string value_;
};

}  // namespace qm_vaviz
