// The sync and team commands: documents pulled, pushed and deleted, and
// collections shared with the user's teams.

#include "commands/rows.hpp"
#include "commands/signed_in.hpp"
#include "sync/documents.hpp"
#include "sync/teams.hpp"

namespace qm_vaviz::commands {

std::vector<Command> sync_rows() {
  return {
      {"vaviz_sync_pull", Runs::Task, {}, [](Shell& shell, Args&) { return for_signed_in(shell, sync::pull); }},
      {"vaviz_sync_push", Runs::Task,
       {arg::string("clientId"), arg::string("kind"), arg::string("name"), arg::optional_string("folder"),
        arg::any_json("doc"), arg::optional_integer("baseVersion")},
       [](Shell& shell, Args& a) {
         const sync::PushRequest request{a.at<std::string>(0), a.at<std::string>(1), a.at<std::string>(2),
                                         a.at<std::optional<std::string>>(3), a.at<Json>(4),
                                         a.at<std::optional<std::int64_t>>(5)};
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           return sync::push(base, token, request);
         });
       }},
      {"vaviz_sync_delete", Runs::Task, {arg::string("clientId"), arg::string("kind")},
       [](Shell& shell, Args& a) {
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           return sync::delete_document(base, token, a.at<std::string>(0), a.at<std::string>(1));
         });
       }},
      {"vaviz_teams", Runs::Task, {}, [](Shell& shell, Args&) { return for_signed_in(shell, sync::teams); }},
      {"vaviz_grants", Runs::Task, {arg::string("clientId")},
       [](Shell& shell, Args& a) {
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           return sync::grants(base, token, a.at<std::string>(0));
         });
       }},
      {"vaviz_share", Runs::Task, {arg::string("clientId"), arg::string("teamId"), arg::string("role")},
       [](Shell& shell, Args& a) {
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           return sync::share(base, token, a.at<std::string>(0), a.at<std::string>(1), a.at<std::string>(2));
         });
       }},
      {"vaviz_unshare", Runs::Task, {arg::string("clientId"), arg::string("teamId")},
       [](Shell& shell, Args& a) {
         return for_signed_in(shell, [&](const std::string& base, const SecretString& token) {
           return sync::unshare(base, token, a.at<std::string>(0), a.at<std::string>(1));
         });
       }},
  };
}

}  // namespace qm_vaviz::commands
