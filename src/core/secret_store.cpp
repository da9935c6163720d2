/*
 * Reads, writes and clears secrets through secret_service and turns its error texts into Store
 * errors. get, set and delete_entry hand a closure to on_blocking_pool, while get_on_this_thread
 * makes the call directly. A pooled call may outlive its caller, so each closure owns copies of
 * its arguments.
 */
#include "core/secret_store.hpp"

#include <functional>
#include <memory>
#include <string>

#include "core/app_info.hpp"
#include "platform/blocking.hpp"
#include "platform/runtime.hpp"
#include "platform/secret_service.hpp"

namespace qm_vaviz::secret_store {
namespace {

// libsecret's calls block until the Secret Service answers: they run on the
// blocking pool, and the running command waits for them only until its deadline.
template <class T>
VResult<T> on_blocking_pool(std::function<Result<T, std::string>()> call) {
  // Two layers: an empty optional means the deadline came first, a filled one holds the service's
  // own result or error.
  std::optional<Result<T, std::string>> answered =
      blocking::call<Result<T, std::string>>(std::move(call), runtime::call_deadline());
  if (!answered) return err(VavizError::store(kNoAnswerInTime));
  if (!*answered) return err(VavizError::store(std::move(*answered).error()));
  return std::move(*answered).value();
}

}  // namespace

VResult<std::optional<SecretString>> get_on_this_thread(std::string_view account) {
  auto found = secret_service::lookup(app_info::kAppId, account);
  if (!found) return err(VavizError::store(found.error()));
  return std::move(found).value();
}

VResult<std::optional<SecretString>> get(std::string_view account) {
  return on_blocking_pool<std::optional<SecretString>>(
      [account = std::string(account)] { return secret_service::lookup(app_info::kAppId, account); });
}

VResult<Unit> set(std::string_view account, std::string_view value) {
  // std::function needs a copyable closure; sharing the secret meets that and keeps it alive after
  // the caller has given up.
  auto secret = std::make_shared<const SecretString>(std::string(value));
  return on_blocking_pool<Unit>([account = std::string(account), secret] {
    return secret_service::store(app_info::kAppId, account, secret->view());
  });
}

VResult<Unit> delete_entry(std::string_view account) {
  return on_blocking_pool<Unit>(
      [account = std::string(account)] { return secret_service::clear(app_info::kAppId, account); });
}

}  // namespace qm_vaviz::secret_store
