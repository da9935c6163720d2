#pragma once
// The credential broker: a vault reference becomes its secret value at the
// moment of use, with a purpose text that names the action and the host that
// will receive it. Nothing is cached; every use resolves again.

#include <string>
#include <string_view>

#include "account/server.hpp"
#include "core/error.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::broker {

// "<action> to <host>", at most 200 UTF-16 units; the action alone without a host.
std::string purpose(std::string_view action, std::string_view url);

VResult<SecretString> resolve(std::string_view base, const SecretString& token, std::string_view credential_id,
                              std::string_view field, std::string_view purpose);

// The pieces of the frame that every call for the signed-in user follows.
bool is_step_up_required(std::string_view body);
// A reply that is neither 2xx nor 401: the step-up error when a 403 says so,
// else the call's own error.
VavizError refusal(const auth::Reply& reply, std::string_view activity, VavizError own);
// A transport failure of these calls: "error sending request for url (<url>)".
VavizError sending_failed(std::string_view url);

}  // namespace qm_vaviz::broker
