#include "account/auth.hpp"

#include "account/server.hpp"
#include "core/secret_store.hpp"

namespace qm_vaviz {

namespace codec {
using namespace auth;

namespace {
// A secret held in a record: read into wiping storage, written as a string.
template <class R>
Field<R> secret_field(std::string key, SecretString R::*member) {
  return field::make<R, SecretString>(
      std::move(key), true, member,
      [](const Node& n) -> Read<SecretString> {
        if (n.kind != Node::Kind::String) return err(invalid_type(n, "a string"));
        return SecretString(n.text);
      },
      [](const SecretString& s, Writer& out) {
        out.comma_if_needed();
        out.string(s.view());
      });
}
}  // namespace

RecordSpec<Session> record_table(Tag<Session>) {
  return {"Session",
          {secret_field("token", &Session::token),
           field::string("email", &Session::email),
           field::string("user_id", &Session::user_id),
           field::string("base", &Session::base)}};
}

RecordSpec<UserDto> record_table(Tag<UserDto>) {
  return {"UserDto", {field::string("id", &UserDto::id), field::string("email", &UserDto::email)}};
}

RecordSpec<LoginResponse> record_table(Tag<LoginResponse>) {
  using L = LoginResponse;
  return {"LoginResponse",
          {field::optional_string("token", &L::token),
           field::optional_record("user", &L::user),
           field::optional_flag("mfa_required", &L::mfa_required),
           field::optional_string("mfa_token", &L::mfa_token),
           field::optional_free("mfa_methods", &L::mfa_methods)}};
}

RecordSpec<RefusalBody> record_table(Tag<RefusalBody>) {
  return {"RefusalBody",
          {field::optional_string("error", &RefusalBody::error),
           field::optional_string("hint", &RefusalBody::hint)}};
}

RecordSpec<LoginResult> record_table(Tag<LoginResult>) {
  using L = LoginResult;
  return {"LoginResult",
          {field::string("status", &L::status), field::optional_string("email", &L::email),
           field::optional_string("mfa_token", &L::mfa_token),
           field::optional_free("mfa_methods", &L::mfa_methods)}};
}

}  // namespace codec

namespace auth {

std::mutex& session_lock() {
  static std::mutex lock;
  return lock;
}

// Every command reads the session afresh from the secret store: no copy is kept.
VResult<std::optional<Session>> load_session(std::string_view base) {
  VResult<std::optional<SecretString>> entry = secret_store::get(base);
  if (!entry) return err(std::move(entry).error());
  if (!entry->has_value()) return std::optional<Session>();
  auto session = codec::read_text<Session>((*entry)->view());
  if (!session) return std::optional<Session>();
  return std::optional<Session>(std::move(session).value());
}

VResult<Unit> put_session(const Session& session) {
  const SecretString text(codec::write(session));
  return secret_store::set(session.base, text.view());
}

VResult<Unit> store_session(const Session& session) {
  std::lock_guard guard(session_lock());
  return put_session(session);
}

VResult<Unit> adopt_step_up(std::string_view base, std::string_view expected, const std::string& fresh) {
  std::lock_guard guard(session_lock());
  VResult<std::optional<Session>> current = load_session(base);
  if (!current) return err(std::move(current).error());
  if (!current->has_value() || (*current)->token.view() != expected) {
    return err(VavizError::session_expired("the session changed while you were verifying in the browser"));
  }
  Session updated = std::move(**current);
  updated.token = SecretString(fresh);
  return put_session(updated);
}

namespace {
// The refusal of a wrong password, and of a wrong code on the multi-factor step.
constexpr std::string_view kPasswordRefused = "Invalid email or password.";
constexpr std::string_view kCodeRefused =
    "That code was not accepted. Enter the current code from your authenticator app, or a backup code.";

// A sign-in call; `refused` is the text of a 401 answer.
VResult<LoginResponse> post_sign_in(std::string_view base, std::string_view path, const Json& body,
                                    std::string_view refused) {
  Transport sent = call(base, "POST", path, &body);
  if (!sent) return err(unreachable(base, sent.error()));
  const Reply& reply = sent.value();
  if (reply.status == 403) {
    std::optional<RefusalBody> refusal = decode<RefusalBody>(reply.body);
    if (refusal && refusal->error == "factor_unapproved") {
      return err(VavizError::factor_unapproved(refusal->hint.value_or("")));
    }
    return err(unexpected_status(reply.status, path));
  }
  if (reply.status == 401) return err(VavizError::http(std::string(refused)));
  if (!is_success(reply.status)) return err(unexpected_status(reply.status, path));
  std::optional<LoginResponse> decoded = decode<LoginResponse>(reply.body);
  if (!decoded) return err(VavizError::http(kUndecodableBody));
  return std::move(*decoded);
}
}  // namespace

VResult<LoginResponse> post_json(std::string_view base, std::string_view path, const Json& body) {
  return post_sign_in(base, path, body, kPasswordRefused);
}

VResult<LoginResult> finish(std::string_view base, LoginResponse reply) {
  if (reply.mfa_required.value_or(false)) {
    return LoginResult{"mfa_required", std::nullopt, std::move(reply.mfa_token), std::move(reply.mfa_methods)};
  }
  if (!reply.token) return err(VavizError::http("no token in response"));
  if (!reply.user) return err(VavizError::http("no user in response"));
  const Session session{SecretString(*reply.token), reply.user->email, reply.user->id, std::string(base)};
  if (VResult<Unit> stored = store_session(session); !stored) return err(std::move(stored).error());
  return LoginResult{"ok", reply.user->email, std::nullopt, std::nullopt};
}

namespace {
VResult<LoginResult> sign_in(std::string_view base, std::string_view path, const Json& body,
                             std::string_view refused) {
  VResult<LoginResponse> reply = post_sign_in(base, path, body, refused);
  if (!reply) return err(std::move(reply).error());
  return finish(base, std::move(reply).value());
}
}  // namespace

VResult<LoginResult> login(std::string_view base, const std::string& email, const std::string& password) {
  return sign_in(base, "/auth/login", Json{{"email", email}, {"password", password}}, kPasswordRefused);
}

VResult<LoginResult> login_mfa(std::string_view base, const std::string& mfa_token, const std::string& code) {
  return sign_in(base, "/auth/login/mfa", Json{{"mfa_token", mfa_token}, {"code", code}}, kCodeRefused);
}

VResult<Unit> logout(std::string_view base) {
  std::lock_guard guard(session_lock());
  return secret_store::delete_entry(base);
}

}  // namespace auth
}  // namespace qm_vaviz
