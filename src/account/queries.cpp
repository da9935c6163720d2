/*
 * Asks the server about the signed-in account and carries out the step-up by code. The questions
 * each send one request through `call` and decode the reply into a small record holding just the
 * fields they need. They differ in how they report trouble: some fold a failure into an empty or
 * false answer, others return it as an error. The step-up alone changes anything: after the server
 * accepts the code it takes the session lock, reads the stored session again and replaces its
 * token if that session is still the one the request was made with.
 */
#include "account/queries.hpp"

#include "account/server.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {
namespace auth {
namespace {

// The three readings of GET /auth/me and the reply of GET /auth/mfa.
struct ThemeDto {
  std::optional<std::string> theme;
};
struct MeResponse {
  std::optional<ThemeDto> user;
};
struct StepUpFlag {
  std::optional<bool> step_up_required;
};
// Reads the same reply as MeResponse through a record of its own. Decoding refuses wrong types, so
// each question names only the field it depends on.
struct MeStepUp {
  std::optional<StepUpFlag> user;
};
struct MfaMethodsDto {
  std::optional<bool> totp;
};
struct MfaStatusDto {
  std::optional<MfaMethodsDto> methods;
};
// Serves accepted and refused step-ups alike: `token` is read on success, `error` and `hint` on a
// refusal, and what the server left out stays empty.
struct StepUpResponse {
  std::optional<std::string> token;
  std::optional<std::string> error;
  std::optional<std::string> hint;
};

}  // namespace
}  // namespace auth

namespace codec {
using namespace auth;
RecordSpec<ThemeDto> record_table(Tag<ThemeDto>) {
  return {"ThemeDto", {field::optional_string("theme", &ThemeDto::theme)}};
}
RecordSpec<MeResponse> record_table(Tag<MeResponse>) {
  return {"MeResponse", {field::optional_record("user", &MeResponse::user)}};
}
RecordSpec<StepUpFlag> record_table(Tag<StepUpFlag>) {
  return {"StepUpFlag", {field::optional_flag("step_up_required", &StepUpFlag::step_up_required)}};
}
RecordSpec<MeStepUp> record_table(Tag<MeStepUp>) {
  return {"MeStepUp", {field::optional_record("user", &MeStepUp::user)}};
}
RecordSpec<MfaMethodsDto> record_table(Tag<MfaMethodsDto>) {
  return {"MfaMethodsDto", {field::optional_flag("totp", &MfaMethodsDto::totp)}};
}
RecordSpec<MfaStatusDto> record_table(Tag<MfaStatusDto>) {
  return {"MfaStatusDto", {field::optional_record("methods", &MfaStatusDto::methods)}};
}
RecordSpec<StepUpResponse> record_table(Tag<StepUpResponse>) {
  return {"StepUpResponse",
          {field::optional_string("token", &StepUpResponse::token),
           field::optional_string("error", &StepUpResponse::error),
           field::optional_string("hint", &StepUpResponse::hint)}};
}
RecordSpec<StepUpFactors> record_table(Tag<StepUpFactors>) {
  return {"StepUpFactors", {field::flag("totp", &StepUpFactors::totp)}};
}
RecordSpec<StepUpOutcome> record_table(Tag<StepUpOutcome>) {
  return {"StepUpOutcome",
          {field::string("status", &StepUpOutcome::status),
           field::optional_string("hint", &StepUpOutcome::hint)}};
}
}  // namespace codec

namespace auth {

namespace {
Transport get_me(std::string_view base, const Session& session) {
  const SecretString& token = session.token;
  return call(base, "GET", "/auth/me", nullptr, &token);
}
}  // namespace

// A missing theme is no error here: a failed connection, a non-2xx status, an unreadable body and
// a reply without a user all give an empty value.
VResult<std::optional<std::string>> profile_theme(std::string_view base, const Session& session) {
  Transport sent = get_me(base, session);
  if (!sent) {
    // A request that could not be built, such as one to a base that `call` refuses, is the one
    // failure passed on as an error.
    if (sent.error().kind == Failure::Kind::Build) return err(client_error(sent.error()));
    return std::optional<std::string>();
  }
  if (!is_success(sent->status)) return std::optional<std::string>();
  std::optional<MeResponse> me = decode<MeResponse>(sent->body);
  if (!me || !me->user) return std::optional<std::string>();
  return me->user->theme;
}

// Has three answers: empty means the server could not be asked or named no user, so callers must
// not read it as false. A reply of {"user":{}} gives false, while {} gives an empty value.
std::optional<bool> step_up_pending(std::string_view base, const Session& session) {
  Transport sent = get_me(base, session);
  if (!sent || !is_success(sent->status)) return std::nullopt;
  std::optional<MeStepUp> me = decode<MeStepUp>(sent->body);
  if (!me || !me->user) return std::nullopt;
  return me->user->step_up_required.value_or(false);
}

VResult<StepUpFactors> step_up_factors(std::string_view base, const Session& session) {
  const SecretString& token = session.token;
  Transport sent = call(base, "GET", "/auth/mfa", nullptr, &token);
  if (!sent) return err(client_error(sent.error()));
  // Tested before the general status check, which would otherwise report a 401 as just another
  // unexpected status.
  if (sent->status == 401) return err(session_expired("reading your sign-in methods"));
  if (!is_success(sent->status)) return err(unexpected_status(sent->status, "/auth/mfa"));
  std::optional<MfaStatusDto> status = decode<MfaStatusDto>(sent->body);
  if (!status) return err(VavizError::http(kUndecodableBody));
  // A reply without `methods`, or with `methods` but no `totp`, counts as the factor not being set
  // up.
  return StepUpFactors{status->methods && status->methods->totp.value_or(false)};
}

// Sends no bearer token, so it works while signed out. A refused base, a failed exchange and an
// answer such as 503 all come back as false.
bool reachable(std::string_view base) {
  Transport sent = call(base, "GET", "/readyz");
  return sent && is_success(sent->status);
}

// A refused code is a normal outcome whose status carries the server's error, not an error result.
// Error results are kept for transport failures, an expired or changed session, a success without
// a token, and trouble with the secret store.
VResult<StepUpOutcome> step_up_totp(std::string_view base, const Session& session, std::string_view code) {
  const SecretString& token = session.token;
  const Json body{{"code", std::string(unicode::trim(code))}};
  Transport sent = call(base, "POST", "/auth/step-up/totp", &body, &token);
  if (!sent) return err(client_error(sent.error()));
  if (sent->status == 401) return err(session_expired("verifying your code"));
  // Decoded before the status is looked at because a refusal's body is needed too; whether a
  // missing reply matters is decided separately in each branch.
  std::optional<StepUpResponse> reply = decode<StepUpResponse>(sent->body);
  if (!is_success(sent->status)) {
    // Stands in when the refusal names no error of its own: a 429 with an unreadable body gives
    // the status "http_429".
    const std::string fallback = "http_" + std::to_string(sent->status);
    if (!reply) return StepUpOutcome{fallback, std::nullopt};
    return StepUpOutcome{reply->error.value_or(fallback), reply->hint};
  }
  if (!reply || !reply->token) return err(VavizError::http("no token in response"));

  // Taken only after the exchange has ended, so a slow server does not block other session writes,
  // and held until the new token is stored so that nothing can slip in between the comparison and
  // the write.
  std::lock_guard guard(session_lock());
  // `load_session` would not do here: it may share a read that began before this lock was taken
  // and so miss a change made just before.
  VResult<std::optional<Session>> current = read_session(base);
  if (!current) return err(std::move(current).error());
  // A sign-out or another sign-in finished while the code was checked: the
  // arriving token must not undo it.
  if (!current->has_value() || (*current)->token.view() != session.token.view()) {
    return err(VavizError::session_expired("the session changed while your code was being verified"));
  }
  // Starts from the session just read, so that only the token differs from what the store holds.
  Session updated = std::move(**current);
  updated.token = SecretString(*reply->token);
  if (VResult<Unit> stored = put_session(updated); !stored) return err(std::move(stored).error());
  return StepUpOutcome{"ok", std::nullopt};
}

}  // namespace auth
}  // namespace qm_vaviz
