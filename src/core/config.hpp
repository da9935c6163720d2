#pragma once
// Config: the shared server configuration, built once from the environment.

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace qm_vaviz {

namespace config {
// Trimmed, trailing slashes removed, "https://" added when no "://" occurs.
std::string normalize_base(std::string_view value);
// The switch of VAVIZ_ENABLED: false for "0", "no", "off", "false" (trimmed, any case).
bool enabled_from(std::optional<std::string_view> value);
}  // namespace config

class Config {
 public:
  using EnvReader = std::function<std::optional<std::string>(const char* name)>;

  static Config from_env();
  // The same, reading variables through `read` (tests use it).
  static Config from(const EnvReader& read, std::string_view compiled_default_base);

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  Config(Config&& other) noexcept;

  std::string base() const;
  void set_base(std::string_view value);
  bool enabled() const { return enabled_; }
  bool api_base_locked() const { return api_base_locked_; }

 private:
  Config(std::string base, bool enabled, bool locked)
      : api_base_(std::move(base)), enabled_(enabled), api_base_locked_(locked) {}

  mutable std::shared_mutex lock_;
  std::string api_base_;
  bool enabled_;
  bool api_base_locked_;
};

}  // namespace qm_vaviz
