#pragma once
// The credential broker: a vault reference becomes its secret value at the
// moment of use, with a purpose text that names the action and the host that
// will receive it. Nothing is cached; every use resolves again.
//
// It also holds the frame that every call to the Quillmarn server made for the
// signed-in user follows (vault listing, credentials, sync, teams): a fresh
// client per call through auth::call, the sensitive bearer token, 401 as the
// expired session, a 403 that asks for a second factor as the step-up error.

#include <optional>
#include <string>
#include <string_view>

#include "account/server.hpp"
#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::broker {

// "<action> to <host>", at most 200 UTF-16 units; the action alone without a host.
std::string purpose(std::string_view action, std::string_view url);

VResult<SecretString> resolve(std::string_view base, const SecretString& token, std::string_view credential_id,
                              std::string_view field, std::string_view purpose);

// ---- the frame of a call for the signed-in user ----

// Sends one call. A client that cannot be built, a failed send and a 401
// (whose body is not looked at) end it here; every other reply is handed back
// for the call's own success handling or refusal. `activity` ends the
// session-expired text ("…expired while <activity>"). `body_broke` makes the
// error of a success whose body broke off (the client's own text by default).
VResult<auth::Reply> call_for_user(std::string_view base, const SecretString& token, const char* method,
                                   std::string_view path, std::string_view activity, const Json* body = nullptr,
                                   VavizError (*body_broke)(const auth::Failure&) = auth::client_error);

// An id as one segment of a URL path, percent-encoded. "." and ".." are
// refused: the HTTP layer resolves them as dot segments, so the call would go
// to another endpoint. `what` names the id in the refusal ("client id").
VResult<std::string> path_segment(std::string_view what, std::string_view id);

// A 2xx reply read as the record T; anything else is "error decoding response body".
template <class T>
VResult<T> read_reply(const auth::Reply& reply) {
  std::optional<T> read = auth::decode<T>(reply.body);
  if (!read) return err(VavizError::http(auth::kUndecodableBody));
  return std::move(*read);
}

bool is_step_up_required(std::string_view body);
// A reply that is neither 2xx nor 401: the step-up error when a 403 says so,
// else the call's own error.
VavizError refusal(const auth::Reply& reply, std::string_view activity, VavizError own);
// A status as refusals show it: "404 Not Found", "499 <unknown status code>".
std::string status_text(long status);
// The body of a refused reply as refusals quote it: its first 160 characters,
// the bytes read as UTF-8 (U+FFFD for what is not).
std::string excerpt(const auth::Reply& reply);
// A transport failure of these calls: "error sending request for url (<url>)".
VavizError sending_failed(std::string_view url);

}  // namespace qm_vaviz::broker
