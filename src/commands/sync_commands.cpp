// The sync and team commands: documents pulled, pushed and deleted, and
// collections shared with the user's teams.

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "sync/documents.hpp"
#include "sync/teams.hpp"

namespace qm_vaviz::commands {

using auth::Session;

// Every row goes through with_session, so a lambda here runs only with a loaded session and can
// use its token directly. After base and session, the lambda's parameters must follow the order of
// the arg:: entries, because values are matched by position and not by name.
std::vector<Command> sync_rows() {
  return {
      row("vaviz_sync_pull", Runs::Task,
          with_session([](const std::string& base, const Session& session) { return sync::pull(base, session.token); })),
      row("vaviz_sync_push", Runs::Task,
          with_session([](const std::string& base, const Session& session, std::string client_id, std::string kind,
                          std::string name, std::optional<std::string> folder, Json doc,
                          std::optional<std::int64_t> base_version) {
            // The fields are filled by position, and the first three are all strings: swapping two
            // of them would still compile and push the document under the wrong identity. The
            // lambda owns its arguments, so they can be moved instead of copied, which matters for
            // a large doc.
            const sync::PushRequest request{std::move(client_id), std::move(kind), std::move(name),
                                            std::move(folder),    std::move(doc),  base_version};
            return sync::push(base, session.token, request);
          }),
          arg::string("clientId"), arg::string("kind"), arg::string("name"), arg::optional_string("folder"),
          arg::any_json("doc"), arg::optional_integer("baseVersion")),
      row("vaviz_sync_delete", Runs::Task,
          with_session([](const std::string& base, const Session& session, const std::string& client_id,
                          const std::string& kind) {
            // Both arguments are strings, so only their order tells the id from the kind.
            return sync::delete_document(base, session.token, client_id, kind);
          }),
          arg::string("clientId"), arg::string("kind")),
      row("vaviz_teams", Runs::Task,
          with_session([](const std::string& base, const Session& session) { return sync::teams(base, session.token); })),
      row("vaviz_grants", Runs::Task,
          with_session([](const std::string& base, const Session& session, const std::string& client_id) {
            // The grants are asked for by client id alone; unlike a deletion, no kind is passed.
            return sync::grants(base, session.token, client_id);
          }),
          arg::string("clientId")),
      row("vaviz_share", Runs::Task,
          with_session([](const std::string& base, const Session& session, const std::string& client_id,
                          const std::string& team_id, const std::string& role) {
            // The id, team and role are passed on as decoded, and the answer of sync::share goes
            // back unchanged.
            return sync::share(base, session.token, client_id, team_id, role);
          }),
          arg::string("clientId"), arg::string("teamId"), arg::string("role")),
      row("vaviz_unshare", Runs::Task,
          with_session([](const std::string& base, const Session& session, const std::string& client_id,
                          const std::string& team_id) { return sync::unshare(base, session.token, client_id, team_id); }),
          arg::string("clientId"), arg::string("teamId")),
  };
}

}  // namespace qm_vaviz::commands
