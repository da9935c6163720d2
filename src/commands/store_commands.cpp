#include "commands/store_commands.hpp"

#include "commands/rows.hpp"
#include "core/at_rest.hpp"
#include "core/data_dir.hpp"
#include "platform/files.hpp"

namespace qm_vaviz::commands {
namespace {
constexpr std::size_t kNonceSize = 12;

std::string display(const VavizError& e) { return e.display(); }
}  // namespace

Result<std::filesystem::path, std::string> store_path() {
  auto dir = data_dir::path();
  if (!dir) return err(dir.error());
  return dir.value() / data_dir::kStoreFile;
}

Result<StoreDoc, std::string> store_load() {
  auto path = store_path();
  if (!path) return err(path.error());
  auto bytes = files::read_if_exists(path.value());
  if (!bytes) return err(display(VavizError::store(bytes.error())));
  // A missing file, or one too short to hold a nonce, is the empty document;
  // the key is not touched for it. A load never creates the key.
  if (!bytes->has_value() || (*bytes)->size() < kNonceSize) return StoreDoc{};
  VResult<SecretString> plain = store::unseal(**bytes);
  if (!plain) return err(display(plain.error()));
  auto doc = codec::read_text<StoreDoc>(plain->view());
  if (!doc) return err(display(VavizError::store(doc.error())));
  return std::move(doc).value();
}

Result<Unit, std::string> store_save(const StoreDoc& doc) {
  auto path = store_path();
  if (!path) return err(path.error());
  const std::string text = codec::write(doc);
  VResult<std::string> sealed = store::seal(text);
  if (!sealed) return err(display(sealed.error()));
  if (auto made = files::create_dirs(path->parent_path(), 0700); !made) {
    return err(display(VavizError::store(made.error())));
  }
  if (auto written = files::write_atomic(path.value(), sealed.value(), 0600); !written) {
    return err(display(VavizError::store(written.error())));
  }
  return Unit{};
}

Result<Settings, std::string> settings_load() {
  VResult<Settings> loaded = settings::load();
  if (!loaded) return err(display(loaded.error()));
  return std::move(loaded).value();
}

Result<Unit, std::string> settings_save(Settings received) {
  // The page never sends the server base; a stored one is kept.
  if (!received.vault_api_base) {
    VResult<Settings> stored = settings::read_file();
    if (stored && stored->vault_api_base) received.vault_api_base = stored->vault_api_base;
  }
  VResult<Unit> saved = settings::save(received);
  if (!saved) return err(display(saved.error()));
  return Unit{};
}

std::vector<Command> store_rows() {
  auto answer = [](Result<Unit, std::string> r) { return r ? Reply::null() : Reply::fail(r.error()); };
  return {
      {"store_load", Runs::MainThread, {},
       [](Shell&, Args&) {
         auto doc = store_load();
         return doc ? Reply{true, codec::write(doc.value())} : Reply::fail(doc.error());
       }},
      {"store_save", Runs::MainThread, {arg::record<StoreDoc>("doc", codec::read_value<StoreDoc>)},
       [answer](Shell&, Args& a) { return answer(store_save(a.at<StoreDoc>(0))); }},
      {"settings_load", Runs::MainThread, {},
       [](Shell&, Args&) {
         auto loaded = settings_load();
         return loaded ? Reply{true, settings::result_json(loaded.value())} : Reply::fail(loaded.error());
       }},
      {"settings_save", Runs::MainThread, {arg::record<Settings>("settings", codec::read_value<Settings>)},
       [answer](Shell&, Args& a) { return answer(settings_save(std::move(a.at<Settings>(0)))); }},
  };
}

}  // namespace qm_vaviz::commands
