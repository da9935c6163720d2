#pragma once
// Our layer over libsecret: items of the desktop's Secret Service found by the
// attributes service, username and target ("default"). A missing item is told
// apart from every other failure (locked, unreachable, ambiguous, not text).

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::secret_service {

// The value, nothing when no item matches, or the failure's message.
Result<std::optional<SecretString>, std::string> lookup(std::string_view service, std::string_view account);
// Creates the item in the default collection or replaces its value.
Result<Unit, std::string> store(std::string_view service, std::string_view account, std::string_view value);
// Removes the item; no item counts as removed.
Result<Unit, std::string> clear(std::string_view service, std::string_view account);

}  // namespace qm_vaviz::secret_service
