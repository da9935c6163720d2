#pragma once
// The settings: plain JSON in vaviz-settings.json, read afresh on every use
// and rewritten whole. Unknown keys are dropped; a file that does not read as
// settings gives the defaults.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz {

namespace settings {
std::string default_provider();
std::string default_kind();
std::string default_base_url();  // VAVIZ_AI_BASE_URL, else the local model server
std::string default_auth();
std::string default_proxy_mode();
}  // namespace settings

struct ProxySettings {
  std::string mode = settings::default_proxy_mode();
  std::optional<std::string> url;
  std::optional<std::string> username;
  std::optional<std::string> credential_id;
  std::optional<std::string> field;
  std::optional<std::string> bypass;
  bool operator==(const ProxySettings&) const = default;
};

struct AiSettings {
  std::string provider = settings::default_provider();
  std::string kind = settings::default_kind();
  std::string base_url = settings::default_base_url();
  std::string auth_kind = settings::default_auth();
  std::optional<std::string> username;
  std::optional<std::string> model;
  bool operator==(const AiSettings&) const = default;
};

struct Settings {
  std::optional<std::string> theme;
  std::optional<std::string> loader;
  std::optional<std::string> quillmarn_url;
  std::optional<std::string> vault_api_base;
  ProxySettings proxy;
  AiSettings ai;
  std::optional<Json> request_defaults;
  bool ai_secret_set = false;
  bool operator==(const Settings&) const = default;
};

namespace settings {

inline constexpr const char* kAiSecretAccount = "ai-provider-secret";

VResult<std::filesystem::path> path();
// The settings with `ai_secret_set` from the secret store.
VResult<Settings> load();
VResult<Unit> save(const Settings& settings);
// A save of what the page sent: the page never sends the server base, so a
// stored one is kept.
VResult<Unit> save_from_page(Settings received);
// The stored settings with `base` as the server base, saved.
VResult<Unit> save_server_base(std::string base);
// save_from_page and save_server_base each read the file and write it again;
// they take turns, from whichever thread, so neither writes over the other's change.
// The file alone: the stored settings, the defaults when the file is missing or
// unusable, or the error of a failed read. The secret store is not asked.
VResult<Settings> read_file();

// The two JSON forms: the command result (compact, with ai_secret_set) and the
// file (two-space pretty, without it, no final newline).
std::string result_json(const Settings& settings);
std::string file_text(const Settings& settings);

}  // namespace settings

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
RecordSpec<ProxySettings> record_table(Tag<ProxySettings>);
RecordSpec<AiSettings> record_table(Tag<AiSettings>);
RecordSpec<Settings> record_table(Tag<Settings>);
}  // namespace qm_vaviz::codec
