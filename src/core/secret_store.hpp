#pragma once
// The only code that talks to the desktop secret store. Entries are addressed
// by account under the application identifier; every failure but "no entry"
// is a Store error. The calls run on the blocking pool (platform/blocking):
// the caller waits only until its command's deadline (runtime::call_deadline),
// then fails with kNoAnswerInTime while the call goes on there.

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::secret_store {

inline constexpr const char* kNoAnswerInTime = "the secret store did not answer in time";

VResult<std::optional<SecretString>> get(std::string_view account);
// The same read on the calling thread, which it blocks until the Secret
// Service answers: for a thread of its own that serves shared reads.
VResult<std::optional<SecretString>> get_on_this_thread(std::string_view account);
VResult<Unit> set(std::string_view account, std::string_view value);
VResult<Unit> delete_entry(std::string_view account);

}  // namespace qm_vaviz::secret_store
