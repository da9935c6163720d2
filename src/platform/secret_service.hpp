#pragma once
// Our layer over libsecret: items of the desktop's Secret Service found by the
// attributes service, username and target ("default"). A missing item is told
// apart from every other failure (locked, unreachable, ambiguous, not text).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::secret_service {

// The value, nothing when no item matches, or the failure's message. The
// item last read for the entry is asked first, by its path alone (one call);
// a search finds it when that fails or none is known.
Result<std::optional<SecretString>, std::string> lookup(std::string_view service, std::string_view account);
// Creates the item in the default collection or replaces its value.
Result<Unit, std::string> store(std::string_view service, std::string_view account, std::string_view value);
// Removes the item; no item counts as removed.
Result<Unit, std::string> clear(std::string_view service, std::string_view account);
// The calls to the service's items that lookups have made so far (searches and
// secrets asked); for tests and diagnostics.
std::size_t calls_made();

}  // namespace qm_vaviz::secret_service
