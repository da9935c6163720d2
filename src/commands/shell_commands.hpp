#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/error.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::commands {

struct VavizStatus {
  std::string name;
  std::string version;
  bool enabled = false;
  std::optional<std::string> signed_in_as;
  std::string api_base;
  bool api_base_locked = false;
};

// How long the status waits for the session's read: it runs on the main
// thread, which the window shares. A read not in by then (a Secret Service
// that does not answer) leaves the e-mail last seen, or null.
inline constexpr std::chrono::milliseconds kStatusPatience{50};
// Until the program has seen the base's session once (its first look, as the
// page starts and chooses between the sign-in card and the workspace), a slow
// read would show a signed-in user the sign-in card: the status waits longer.
inline constexpr std::chrono::milliseconds kFirstStatusPatience{5000};

VavizStatus vaviz_status(const Config& config);
// The normalised base, or the refusal sentence or error text.
VResult<std::string> vaviz_set_api_base(Config& config, std::string_view base);

}  // namespace qm_vaviz::commands

namespace qm_vaviz::codec {
template <>
const RecordSpec<commands::VavizStatus>& spec_of<commands::VavizStatus>();
}
