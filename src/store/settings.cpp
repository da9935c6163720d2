/*
 * Reads, checks and rewrites the settings file through the field tables defined here. A load
 * decodes the file and then sets one flag from the secret store; a save encodes the record, strips
 * that flag and replaces the whole file. The two savers that change part of the settings merge
 * into what is stored, so they share one lock across read and rewrite. save itself takes no lock.
 */
#include "store/settings.hpp"

#include <cstdlib>
#include <mutex>

#include "core/data_dir.hpp"
#include "core/secret_store.hpp"
#include "http/request_types.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace settings {
std::string default_provider() { return "default"; }
std::string default_kind() { return "ollama"; }
std::string default_auth() { return "none"; }
std::string default_proxy_mode() { return "system"; }

// This is the initialiser of AiSettings::base_url, so the environment is consulted whenever an
// AiSettings is built with its defaults. A value that is not valid UTF-8 counts as unset.
std::string default_base_url() {
  const char* value = std::getenv("VAVIZ_AI_BASE_URL");
  if (value != nullptr && unicode::is_valid_utf8(value)) return value;
  return "http://127.0.0.1:11434";
}
}  // namespace settings

namespace codec {

RecordSpec<ProxySettings> record_table(Tag<ProxySettings>) {
  return {"ProxySettings", proxy_fields<ProxySettings>(), nullptr, true};
}

RecordSpec<AiSettings> record_table(Tag<AiSettings>) {
  using A = AiSettings;
  return {"AiSettings",
          {field::string("provider", &A::provider, false),
           field::string("kind", &A::kind, false),
           field::string("base_url", &A::base_url, false),
           field::string("auth_kind", &A::auth_kind, false),
           field::optional_string("username", &A::username),
           field::optional_string("model", &A::model)},
          nullptr,
          true};
}

RecordSpec<Settings> record_table(Tag<Settings>) {
  using S = Settings;
  Field<S> request_defaults = field::optional_free("request_defaults", &S::request_defaults);
  // Leaves the key out of the JSON when there is no value.
  request_defaults.omit = [](const S& s) { return !s.request_defaults.has_value(); };
  // Writing stays as the flag field has it; the reader is replaced by one that succeeds without
  // touching the record, so a decoded Settings keeps the default false.
  Field<S> ai_secret_set = field::flag("ai_secret_set", &S::ai_secret_set);
  // Whatever a file or the page says here is disregarded: only the secret store knows.
  ai_secret_set.read = [](const Node&, S&) -> Result<Unit, ReadError> { return Unit{}; };
  return {"Settings",
          {field::optional_string("theme", &S::theme), field::optional_string("loader", &S::loader),
           field::optional_string("quillmarn_url", &S::quillmarn_url),
           field::optional_string("vault_api_base", &S::vault_api_base),
           field::record("proxy", &S::proxy, false), field::record("ai", &S::ai, false),
           request_defaults, ai_secret_set},
          nullptr,
          true};
}

}  // namespace codec

namespace settings {

// A data directory error is rewrapped as a store error with the same message.
VResult<std::filesystem::path> path() {
  auto dir = data_dir::path();
  if (!dir) return err(VavizError::store(dir.error().message()));
  return dir.value() / data_dir::kSettingsFile;
}

VResult<Settings> read_file() {
  VResult<std::filesystem::path> file = path();
  if (!file) return err(std::move(file).error());
  auto bytes = files::read_if_exists(file.value());
  if (!bytes) return err(VavizError::store(bytes.error()));
  // The result wraps an optional: an error is a failed read, an empty optional a missing file.
  if (!bytes->has_value()) return Settings{};
  auto read = codec::read_text<Settings>(**bytes);
  if (!read) return Settings{};
  return std::move(read).value();
}

VResult<Settings> load() {
  VResult<Settings> loaded = read_file();
  if (!loaded) return loaded;
  auto secret = secret_store::get(kAiSecretAccount);
  // A secret store that fails counts as no secret, so the flag is false and the load still
  // succeeds.
  loaded->ai_secret_set = secret.ok() && secret->has_value();
  return loaded;
}

std::string result_json(const Settings& s) { return codec::write(s); }

// Goes through OrderedJson so that the keys keep the order in which the codec wrote them. The
// replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw.
std::string file_text(const Settings& s) {
  OrderedJson doc = OrderedJson::parse(codec::write(s));
  doc.erase("ai_secret_set");
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

VResult<Unit> save(const Settings& s) {
  VResult<std::filesystem::path> file = path();
  if (!file) return err(std::move(file).error());
  // The directory must exist before the write; the modes give access to the owner alone.
  if (auto made = files::create_dirs(file->parent_path(), 0700); !made) return err(VavizError::store(made.error()));
  if (auto written = files::write_atomic(file.value(), file_text(s), 0600); !written) {
    return err(VavizError::store(written.error()));
  }
  return Unit{};
}

namespace {
// Held across each read and rewrite of the file.
std::mutex& rewrite_lock() {
  // Never freed, so a thread still saving during process exit does not meet a destroyed mutex.
  static std::mutex& lock = *new std::mutex;
  return lock;
}
}  // namespace

VResult<Unit> save_from_page(Settings received) {
  // The mutex is not recursive: code holding it may call save, but not save_from_page or
  // save_server_base.
  std::lock_guard<std::mutex> hold(rewrite_lock());
  if (!received.vault_api_base) {
    VResult<Settings> stored = read_file();
    if (stored && stored->vault_api_base) received.vault_api_base = stored->vault_api_base;
  }
  return save(received);
}

VResult<Unit> save_server_base(std::string base) {
  std::lock_guard<std::mutex> hold(rewrite_lock());
  VResult<Settings> stored = read_file();
  // A failed read stops here, since saving defaults plus the new base would wipe the other
  // settings. A missing file is no error and gets the defaults with this base.
  if (!stored) return err(std::move(stored).error());
  stored->vault_api_base = std::move(base);
  return save(stored.value());
}

}  // namespace settings

}  // namespace qm_vaviz
