#pragma once
// The only code that talks to the desktop secret store. Entries are addressed
// by account under the application identifier; every failure but "no entry"
// is a Store error.

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::secret_store {

VResult<std::optional<SecretString>> get(std::string_view account);
VResult<Unit> set(std::string_view account, std::string_view value);
VResult<Unit> delete_entry(std::string_view account);

}  // namespace qm_vaviz::secret_store
