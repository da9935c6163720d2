#include "store/workspace_file.hpp"

#include "core/at_rest.hpp"
#include "core/data_dir.hpp"
#include "platform/files.hpp"

namespace qm_vaviz::workspace_file {
namespace {
constexpr std::size_t kNonceSize = 12;
}  // namespace

VResult<std::filesystem::path> path() {
  auto dir = data_dir::path();
  if (!dir) return err(std::move(dir).error());
  return dir.value() / data_dir::kStoreFile;
}

VResult<StoreDoc> load() {
  auto file = path();
  if (!file) return err(std::move(file).error());
  auto bytes = files::read_if_exists(file.value());
  if (!bytes) return err(VavizError::store(bytes.error()));
  if (!bytes->has_value() || (*bytes)->size() < kNonceSize) return StoreDoc{};
  VResult<SecretString> plain = store::unseal(**bytes);
  if (!plain) return err(std::move(plain).error());
  auto doc = codec::read_text<StoreDoc>(plain->view());
  if (!doc) return err(VavizError::store(doc.error()));
  return std::move(doc).value();
}

VResult<Unit> save(const StoreDoc& doc) {
  auto file = path();
  if (!file) return err(std::move(file).error());
  VResult<std::string> sealed = store::seal(codec::write(doc));
  if (!sealed) return err(std::move(sealed).error());
  if (auto made = files::create_dirs(file->parent_path(), 0700); !made) return err(VavizError::store(made.error()));
  if (auto written = files::write_atomic(file.value(), sealed.value(), 0600); !written) {
    return err(VavizError::store(written.error()));
  }
  return Unit{};
}

}  // namespace qm_vaviz::workspace_file
