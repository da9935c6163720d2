// The OAuth 2 commands.

#include "account/auth.hpp"
#include "commands/rows.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz::commands {

std::vector<Command> oauth_rows() {
  return {
      {"vaviz_oauth_token", Runs::Task, {arg::record<oauth::Oauth2Spec>("spec", codec::read_value<oauth::Oauth2Spec>)},
       [](Shell& shell, Args& a) {
         const std::string base = shell.config.base();
         VResult<std::optional<auth::Session>> session = auth::load_session(base);
         if (!session) return Reply::fail(session.error().display());
         if (!session->has_value()) return Reply::fail(session_gone());
         const SecretString session_token((*session)->token);
         auto token = oauth::ensure_token(base, (*session)->user_id, session_token, a.at<oauth::Oauth2Spec>(0));
         if (!token) return Reply::fail(token.error().display());
         return Reply{true, codec::write(token->second)};  // the token itself is wiped here
       }},
      {"vaviz_oauth_authorize", Runs::Task,
       {arg::record<oauth::AuthCodeSpec>("spec", codec::read_value<oauth::AuthCodeSpec>)},
       [](Shell& shell, Args& a) {
         const std::string base = shell.config.base();
         VResult<std::optional<auth::Session>> session = auth::load_session(base);
         if (!session) return Reply::fail(session.error().display());
         if (!session->has_value()) return Reply::fail(session_gone());
         const SecretString session_token((*session)->token);
         auto token = oauth::authorize_code(base, (*session)->user_id, session_token, a.at<oauth::AuthCodeSpec>(0));
         if (!token) return Reply::fail(token.error().display());
         return Reply{true, codec::write(token->second)};
       }},
  };
}

}  // namespace qm_vaviz::commands
