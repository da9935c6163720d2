#pragma once
// Questions about the signed-in account and the server, and the TOTP step-up.

#include <optional>
#include <string>
#include <string_view>

#include "account/auth.hpp"

namespace qm_vaviz::auth {

struct StepUpFactors {
  bool totp = false;
};

struct StepUpOutcome {
  std::string status;
  std::optional<std::string> hint;
};

// The theme id in the profile; none when the server does not say.
VResult<std::optional<std::string>> profile_theme(std::string_view base, const Session& session);
std::optional<bool> step_up_pending(std::string_view base, const Session& session);
VResult<StepUpFactors> step_up_factors(std::string_view base, const Session& session);
bool reachable(std::string_view base);
VResult<StepUpOutcome> step_up_totp(std::string_view base, const Session& session, std::string_view code);

}  // namespace qm_vaviz::auth

namespace qm_vaviz::codec {
RecordSpec<auth::StepUpFactors> record_table(Tag<auth::StepUpFactors>);
RecordSpec<auth::StepUpOutcome> record_table(Tag<auth::StepUpOutcome>);
}  // namespace qm_vaviz::codec
