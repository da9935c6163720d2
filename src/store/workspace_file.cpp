#include "store/workspace_file.hpp"

#include <future>
#include <system_error>

#include "core/at_rest.hpp"
#include "core/data_dir.hpp"
#include "platform/files.hpp"

namespace qm_vaviz::workspace_file {
namespace {

// Room for the sealed document: the size of the file it replaces and an
// eighth more for growth, so that the text is rarely moved while it is written.
std::size_t expected_sealed_size(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return 0;
  return static_cast<std::size_t>(size + size / 8);
}

// The store key, read from the secret store on a thread of its own so that
// the read overlaps what the caller does meanwhile; read when asked for where
// no thread can be started.
class KeyRead {
 public:
  KeyRead() {
    try {
      pending_ = std::async(std::launch::async, store::store_key);
    } catch (const std::system_error&) {
    }
  }
  VResult<SecretString> get() { return pending_.valid() ? pending_.get() : store::store_key(); }

 private:
  std::future<VResult<SecretString>> pending_;
};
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
  if (!bytes->has_value() || (*bytes)->size() < store::kSealRoom) return StoreDoc{};
  VResult<SecretString> plain = store::unseal_in_place(std::move(**bytes));
  if (!plain) return err(std::move(plain).error());
  auto doc = codec::read_text<StoreDoc>(plain->view());
  if (!doc) return err(VavizError::store(doc.error()));
  return std::move(doc).value();
}

VResult<Unit> save(const StoreDoc& doc) {
  auto file = path();
  if (!file) return err(std::move(file).error());
  KeyRead key;
  // The text is written after the nonce's room and sealed where it stands.
  std::string sealed(store::kSealRoom, '\0');
  sealed.reserve(expected_sealed_size(file.value()));
  sealed = codec::write(doc, std::move(sealed));
  VResult<SecretString> read = key.get();
  if (!read) return err(std::move(read).error());
  if (auto done = store::encrypt_in_place_with(read.value(), sealed); !done) return err(std::move(done).error());
  if (auto made = files::create_dirs(file->parent_path(), 0700); !made) return err(VavizError::store(made.error()));
  if (auto written = files::write_atomic(file.value(), sealed, 0600); !written) {
    return err(VavizError::store(written.error()));
  }
  return Unit{};
}

}  // namespace qm_vaviz::workspace_file
