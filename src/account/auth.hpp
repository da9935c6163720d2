#pragma once
// The signed-in state and the password sign-in. A session lives only in the
// desktop secret store, one entry per server base; every command reads it afresh.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::auth {

struct Session {
  SecretString token;
  std::string email;
  std::string user_id;
  std::string base;
};

struct UserDto {
  std::string id;
  std::string email;
};

struct LoginResponse {
  std::optional<std::string> token;
  std::optional<UserDto> user;
  std::optional<bool> mfa_required;
  std::optional<std::string> mfa_token;
  std::optional<Json> mfa_methods;
};

struct RefusalBody {
  std::optional<std::string> error;
  std::optional<std::string> hint;
};

struct LoginResult {
  std::string status;  // "ok" or "mfa_required"
  std::optional<std::string> email;
  std::optional<std::string> mfa_token;
  std::optional<Json> mfa_methods;
};

// Serialises every write, delete and read-compare-write of a session.
std::mutex& session_lock();

// A session, none (no entry, or one that is not a session), or the store's
// error, from a read of the secret store that began after the running command
// was issued (runtime::issued_at): loads of one base at the same time share
// such a read, so a burst of commands costs a read or two, not one each.
VResult<std::optional<Session>> load_session(std::string_view base);
// The same from a read of its own begun now: for a read-compare-write under the session lock.
VResult<std::optional<Session>> read_session(std::string_view base);
// The e-mail of the base's session as last seen by this program (a read
// that ended, its own sign-in or sign-out); nothing when none was seen or
// the session was gone. For an answer that cannot wait for a read.
std::optional<std::string> last_known_email(std::string_view base);
// Whether this program has seen the base's session at all yet (a read that
// ended, its own sign-in or sign-out).
bool session_seen(std::string_view base);
// Reads of the secret store that loads have begun so far; for tests and diagnostics.
std::size_t session_reads_begun();
VResult<Unit> put_session(const Session& session);
VResult<Unit> store_session(const Session& session);
// Replaces the token only while the stored session still holds `expected`.
VResult<Unit> adopt_step_up(std::string_view base, std::string_view expected, const std::string& fresh);

VResult<LoginResponse> post_json(std::string_view base, std::string_view path, const Json& body);
VResult<LoginResult> finish(std::string_view base, LoginResponse reply);

VResult<LoginResult> login(std::string_view base, const std::string& email, const std::string& password);
VResult<LoginResult> login_mfa(std::string_view base, const std::string& mfa_token, const std::string& code);
VResult<Unit> logout(std::string_view base);

}  // namespace qm_vaviz::auth

namespace qm_vaviz::codec {
RecordSpec<auth::Session> record_table(Tag<auth::Session>);
RecordSpec<auth::UserDto> record_table(Tag<auth::UserDto>);
RecordSpec<auth::LoginResponse> record_table(Tag<auth::LoginResponse>);
RecordSpec<auth::RefusalBody> record_table(Tag<auth::RefusalBody>);
RecordSpec<auth::LoginResult> record_table(Tag<auth::LoginResult>);
}  // namespace qm_vaviz::codec
