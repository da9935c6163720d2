#include "core/secret_store.hpp"

#include "core/app_info.hpp"
#include "platform/secret_service.hpp"

namespace qm_vaviz::secret_store {

VResult<std::optional<SecretString>> get(std::string_view account) {
  auto found = secret_service::lookup(app_info::kAppId, account);
  if (!found) return err(VavizError::store(found.error()));
  return std::move(found).value();
}

VResult<Unit> set(std::string_view account, std::string_view value) {
  auto stored = secret_service::store(app_info::kAppId, account, value);
  if (!stored) return err(VavizError::store(stored.error()));
  return Unit{};
}

VResult<Unit> delete_entry(std::string_view account) {
  auto cleared = secret_service::clear(app_info::kAppId, account);
  if (!cleared) return err(VavizError::store(cleared.error()));
  return Unit{};
}

}  // namespace qm_vaviz::secret_store
