/*
 * Builds the server configuration from environment variables and guards the one part that can
 * change later, the base address. Each address passes through normalize_base, whether it comes
 * from the environment, the build or set_base. An address from the environment locks the Config,
 * and later changes are then ignored.
 */
#include "core/config.hpp"

#include <cstdlib>
#include <mutex>

#include "core/app_info.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

std::string config::normalize_base(std::string_view value) {
  std::string_view text = unicode::trim(value);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return {};
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return "https://" + std::string(text);
}

bool config::enabled_from(std::optional<std::string_view> value) {
  // A missing or unreadable variable leaves the program enabled, as does any word not listed
  // below.
  if (!value || !unicode::is_valid_utf8(*value)) return true;
  const std::string word = unicode::ascii_lower(unicode::trim(*value));
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

namespace {
std::optional<std::string> read_process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
}  // namespace

Config Config::from_env() { return from(read_process_env, app_info::kDefaultApiBase); }

Config Config::from(const EnvReader& read, std::string_view compiled_default_base) {
  const std::optional<std::string> enabled_var = read("VAVIZ_ENABLED");
  const bool enabled =
      config::enabled_from(enabled_var ? std::optional<std::string_view>(*enabled_var) : std::nullopt);

  const std::optional<std::string> base_var = read("VAVIZ_VAULT_API_BASE");
  // A blank variable counts as unset: the compiled default applies and the address stays
  // changeable.
  if (base_var && unicode::is_valid_utf8(*base_var) && !unicode::trim(*base_var).empty()) {
    return Config(config::normalize_base(*base_var), enabled, true);
  }
  return Config(config::normalize_base(compiled_default_base), enabled, false);
}

// A mutex cannot be moved, so the new object gets its own. The source is read without locking and
// must not be in use by other threads.
Config::Config(Config&& other) noexcept
    : api_base_(std::move(other.api_base_)), enabled_(other.enabled_), api_base_locked_(other.api_base_locked_) {}

std::string Config::base() const {
  // Returns a copy, because a reference would outlive the lock.
  std::shared_lock guard(lock_);
  return api_base_;
}

void Config::set_base(std::string_view value) {
  // Read without the lock, as the flag does not change after construction.
  if (api_base_locked_) return;
  std::string normalized = config::normalize_base(value);
  if (normalized.empty()) return;
  std::unique_lock guard(lock_);
  api_base_ = std::move(normalized);
}

}  // namespace qm_vaviz
