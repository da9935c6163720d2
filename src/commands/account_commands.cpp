// The account commands: sign-in, sign-out, account queries, TOTP and browser
// step-up, single sign-on.

#include "account/auth.hpp"
#include "account/queries.hpp"
#include "account/sso.hpp"
#include "account/stepup_handoff.hpp"
#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz {
namespace commands {
namespace {

struct ApiHealth {
  std::string base;
  bool reachable = false;
};

}  // namespace
}  // namespace commands

namespace codec {
// Has to stand before any use that would instantiate spec_of for ApiHealth, which is why the
// commands namespace is closed and opened again around it.
template <>
const RecordSpec<commands::ApiHealth>& spec_of<commands::ApiHealth>() {
  using H = commands::ApiHealth;
  // Built once, on the first call, and deliberately never freed, so the reference stays valid even
  // while other statics are destroyed at exit.
  static const RecordSpec<H>& spec = *new RecordSpec<H>{"ApiHealth",
                                  {field::string("base", &H::base), field::flag("reachable", &H::reachable)}};
  return spec;
}
}  // namespace codec

namespace commands {
namespace {

// OAuth tokens fetched for whoever was signed in before are forgotten when
// someone signs in (by password, code or single sign-on) or out.
void forget_oauth_tokens() { oauth::clear_cache(); }

// Only a result whose status is "ok" counts as a sign-in. An error or any other status is handed
// back as it came, and the cached tokens stay.
VResult<auth::LoginResult> signed_in_answer(VResult<auth::LoginResult> result) {
  if (result && result->status == "ok") forget_oauth_tokens();
  return result;
}

VResult<auth::LoginResult> login(Shell& shell, const std::string& email, const std::string& password) {
  return signed_in_answer(auth::login(shell.config.base(), email, password));
}

VResult<auth::LoginResult> login_mfa(Shell& shell, const std::string& mfa_token, const std::string& code) {
  return signed_in_answer(auth::login_mfa(shell.config.base(), mfa_token, code));
}

// Without a session there is no theme to read: null, not an error.
VResult<std::optional<std::string>> user_theme(Shell& shell) {
  // The base is read once, so the session that is loaded and the request made with it belong to
  // the same base.
  const std::string base = shell.config.base();
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  if (!session) return err(std::move(session).error());
  if (!session->has_value()) return std::optional<std::string>();
  return auth::profile_theme(base, **session);
}

// Null whenever it cannot be told.
VResult<std::optional<bool>> step_up_state(Shell& shell) {
  const std::string base = shell.config.base();
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  // Unlike user_theme, a failure to load the session is not passed on: it gives null, just as
  // having no session does.
  if (!session || !session->has_value()) return std::optional<bool>();
  return auth::step_up_pending(base, **session);
}

VResult<ApiHealth> api_health(Shell& shell) {
  const std::string base = shell.config.base();
  // An unreachable base is still a successful answer, with reachable set to false, and not an
  // error.
  return ApiHealth{base, auth::reachable(base)};
}

VResult<Unit> logout(Shell& shell) {
  // A verification still open in the browser must not replace the token afterwards.
  stepup_handoff::cancel();
  // The tokens go before the outcome of auth::logout is known, so they are forgotten even when it
  // returns an error.
  forget_oauth_tokens();
  return auth::logout(shell.config.base());
}

VResult<sso::SsoDiscovery> sso_discover(Shell& shell, const std::string& email) {
  return sso::discover(shell.config.base(), email);
}

VResult<std::optional<std::string>> signup_mode(Shell& shell) { return sso::signup_mode(shell.config.base()); }

VResult<std::string> sso_start(Shell& shell, const std::string& provider) {
  // forget_oauth_tokens is passed uncalled. Starting a single sign-on does not itself clear the
  // cache here; when that happens is up to sso::start.
  return sso::start(shell.config.base(), provider, forget_oauth_tokens);
}

VResult<Unit> sso_cancel(Shell&) {
  sso::cancel();
  return Unit{};
}

// Makes the same cancel call as logout, but leaves the cached tokens and the session alone.
VResult<Unit> browser_cancel(Shell&) {
  stepup_handoff::cancel();
  return Unit{};
}

}  // namespace

// Each row ties a command name to its handler and to where it runs. The argument names follow the
// order of the handler's parameters after the shell, or after base and session for a with_session
// handler. Since email and password, like mfaToken and code, are both plain strings, the compiler
// would not notice a swapped pair.
std::vector<Command> account_rows() {
  return {
      row("vaviz_login", Runs::Task, login, arg::string("email"), arg::string("password")),
      row("vaviz_login_mfa", Runs::Task, login_mfa, arg::string("mfaToken"), arg::string("code")),
      row("vaviz_logout", Runs::MainThread, logout),
      row("vaviz_user_theme", Runs::Task, user_theme),
      row("vaviz_step_up_state", Runs::Task, step_up_state),
      row("vaviz_step_up_factors", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session) {
            return auth::step_up_factors(base, session);
          })),
      row("vaviz_api_health", Runs::Task, api_health),
      row("vaviz_step_up_totp", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session, const std::string& code) {
            return auth::step_up_totp(base, session, code);
          }),
          arg::string("code")),
      row("vaviz_sso_discover", Runs::Task, sso_discover, arg::string("email")),
      row("vaviz_signup_mode", Runs::Task, signup_mode),
      row("vaviz_sso_start", Runs::MainThread, sso_start, arg::string("provider")),
      row("vaviz_sso_cancel", Runs::MainThread, sso_cancel),
      row("vaviz_step_up_browser_start", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session) {
            // The session comes first here and the base second, the reverse of the auth calls
            // above.
            return stepup_handoff::start(session, base);
          })),
      row("vaviz_step_up_browser_cancel", Runs::Handler, browser_cancel),
  };
}

}  // namespace commands
}  // namespace qm_vaviz
