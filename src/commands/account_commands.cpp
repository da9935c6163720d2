// The account commands: sign-in, sign-out, account queries, TOTP and browser
// step-up, single sign-on.

#include "account/auth.hpp"
#include "account/queries.hpp"
#include "account/sso.hpp"
#include "account/stepup_handoff.hpp"
#include "commands/rows.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz::commands {
namespace {

template <class T>
Reply answer(const VResult<T>& result) {
  if (!result) return Reply::fail(result.error().display());
  return Reply{true, codec::write(result.value())};
}

// The session of the current base, or the text a command answers without one.
Result<auth::Session, std::string> signed_in(const std::string& base) {
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  if (!session) return err(session.error().display());
  if (!session->has_value()) return err(session_gone());
  return std::move(**session);
}

// OAuth tokens fetched for whoever was signed in before are forgotten when
// someone signs in (by password, code or single sign-on) or out.
void forget_oauth_tokens() { oauth::clear_cache(); }

Reply signed_in_answer(const VResult<auth::LoginResult>& result) {
  if (result && result->status == "ok") forget_oauth_tokens();
  return answer(result);
}

OrderedJson nullable(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

Reply user_theme(Shell& shell, Args&) {
  const std::string base = shell.config.base();
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  if (!session) return Reply::fail(session.error().display());
  if (!session->has_value()) return Reply::null();
  VResult<std::optional<std::string>> theme = auth::profile_theme(base, **session);
  if (!theme) return Reply::fail(theme.error().display());
  return Reply::json(nullable(theme.value()));
}

Reply step_up_state(Shell& shell, Args&) {
  const std::string base = shell.config.base();
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  if (!session || !session->has_value()) return Reply::null();
  std::optional<bool> pending = auth::step_up_pending(base, **session);
  return pending ? Reply::json(*pending) : Reply::null();
}

Reply step_up_factors(Shell& shell, Args&) {
  const std::string base = shell.config.base();
  auto session = signed_in(base);
  if (!session) return Reply::fail(session.error());
  return answer(auth::step_up_factors(base, session.value()));
}

Reply api_health(Shell& shell, Args&) {
  const std::string base = shell.config.base();
  OrderedJson health = OrderedJson::object();
  health["base"] = base;
  health["reachable"] = auth::reachable(base);
  return Reply::json(health);
}

Reply step_up_totp(Shell& shell, Args& a) {
  const std::string base = shell.config.base();
  auto session = signed_in(base);
  if (!session) return Reply::fail(session.error());
  return answer(auth::step_up_totp(base, session.value(), a.at<std::string>(0)));
}

Reply logout(Shell& shell, Args&) {
  // A verification still open in the browser must not replace the token afterwards.
  stepup_handoff::cancel();
  forget_oauth_tokens();
  VResult<Unit> removed = auth::logout(shell.config.base());
  return removed ? Reply::null() : Reply::fail(removed.error().display());
}

Reply sso_discover(Shell& shell, Args& a) { return answer(sso::discover(shell.config.base(), a.at<std::string>(0))); }

Reply signup_mode(Shell& shell, Args&) { return Reply::json(nullable(sso::signup_mode(shell.config.base()))); }

Reply sso_start(Shell& shell, Args& a) {
  VResult<std::string> url = sso::start(shell.config.base(), a.at<std::string>(0), forget_oauth_tokens);
  return url ? Reply::json(url.value()) : Reply::fail(url.error().display());
}

Reply browser_start(Shell& shell, Args&) {
  const std::string base = shell.config.base();
  auto session = signed_in(base);
  if (!session) return Reply::fail(session.error());
  VResult<std::string> url = stepup_handoff::start(session.value(), base);
  return url ? Reply::json(url.value()) : Reply::fail(url.error().display());
}

}  // namespace

std::vector<Command> account_rows() {
  return {
      {"vaviz_login", Runs::Task, {arg::string("email"), arg::string("password")},
       [](Shell& shell, Args& a) {
         return signed_in_answer(auth::login(shell.config.base(), a.at<std::string>(0), a.at<std::string>(1)));
       }},
      {"vaviz_login_mfa", Runs::Task, {arg::string("mfaToken"), arg::string("code")},
       [](Shell& shell, Args& a) {
         return signed_in_answer(auth::login_mfa(shell.config.base(), a.at<std::string>(0), a.at<std::string>(1)));
       }},
      {"vaviz_logout", Runs::MainThread, {}, logout},
      {"vaviz_user_theme", Runs::Task, {}, user_theme},
      {"vaviz_step_up_state", Runs::Task, {}, step_up_state},
      {"vaviz_step_up_factors", Runs::Task, {}, step_up_factors},
      {"vaviz_api_health", Runs::Task, {}, api_health},
      {"vaviz_step_up_totp", Runs::Task, {arg::string("code")}, step_up_totp},
      {"vaviz_sso_discover", Runs::Task, {arg::string("email")}, sso_discover},
      {"vaviz_signup_mode", Runs::Task, {}, signup_mode},
      {"vaviz_sso_start", Runs::MainThread, {arg::string("provider")}, sso_start},
      {"vaviz_sso_cancel", Runs::MainThread, {},
       [](Shell&, Args&) {
         sso::cancel();
         return Reply::null();
       }},
      {"vaviz_step_up_browser_start", Runs::Task, {}, browser_start},
      {"vaviz_step_up_browser_cancel", Runs::Handler, {},
       [](Shell&, Args&) {
         stepup_handoff::cancel();
         return Reply::null();
       }},
  };
}

}  // namespace qm_vaviz::commands
