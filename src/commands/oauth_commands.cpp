// The OAuth 2 commands. The answer is the token's record; the token itself is
// wiped once it is written.

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "http/send.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz::commands {
namespace {

VResult<oauth::OauthTokenMeta> token_record(VResult<std::pair<oauth::Token, oauth::OauthTokenMeta>> token) {
  if (!token) return err(std::move(token).error());
  return std::move(token->second);
}

// The token call of a request that guards private hosts passes the same guard.
const oauth::DialGuard* guard_of(bool guard_private_hosts) {
  return guard_private_hosts ? &srl::token_guard() : nullptr;
}

}  // namespace

std::vector<Command> oauth_rows() {
  return {
      row("vaviz_oauth_token", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session, const oauth::Oauth2Spec& spec,
                          bool guard) {
            return token_record(oauth::ensure_token(base, session.user_id, session.token, spec, guard_of(guard)));
          }),
          arg::record<oauth::Oauth2Spec>("spec"), arg::optional_flag("guard_private_hosts")),
      row("vaviz_oauth_authorize", Runs::Task,
          with_session([](const std::string& base, const auth::Session& session, const oauth::AuthCodeSpec& spec,
                          bool guard) {
            return token_record(oauth::authorize_code(base, session.user_id, session.token, spec, guard_of(guard)));
          }),
          arg::record<oauth::AuthCodeSpec>("spec"), arg::optional_flag("guard_private_hosts")),
  };
}

}  // namespace qm_vaviz::commands
