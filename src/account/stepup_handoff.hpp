#pragma once
// Step-up verification in the system browser: the server's own page confirms
// a second factor and sends the browser back with a one-time handle, which a
// task redeems for a new session token.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.hpp"
#include "core/error.hpp"

namespace qm_vaviz::stepup_handoff {

// Moved on by every arm and every cancel, under the slot's lock.
extern std::atomic<std::uint64_t> GENERATION;

VResult<std::string> start(const auth::Session& session, std::string_view base);
void cancel();
bool is_pending();
std::optional<std::string> parse_callback(std::string_view url);
// Offers a deep-link URL; a step-up callback for a pending hand-off younger
// than 300 s starts the redeem task, which ends in the event "stepup-result".
void deliver(std::string url);

}  // namespace qm_vaviz::stepup_handoff
