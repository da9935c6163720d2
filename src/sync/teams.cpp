/*
 * Lists the user's teams and manages which of them a document is shared with. The calls follow the
 * pattern of the document calls: build the path, send through the broker, check the status,
 * decode. Grants live below their document, so their paths extend document_path and inherit its
 * check of the client id. No state is held, and an error from any step is returned at once.
 */
#include "sync/teams.hpp"

#include "sync/documents.hpp"
#include "sync/refused.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz {
namespace sync {
namespace {

// The reply wrappers of the two listings; a share answers a bare Grant.
struct TeamList {
  std::vector<Team> teams;
};
// Exists to unwrap the "grants" key; callers get the bare vector.
struct GrantList {
  std::vector<Grant> grants;
};

}  // namespace
}  // namespace sync

namespace codec {
using sync::Grant;
using sync::GrantList;
using sync::Team;
using sync::TeamList;

template <>
const RecordSpec<Team>& spec_of<Team>() {
  // Allocated once and left alive for the whole process, so references to it never dangle at exit.
  static const RecordSpec<Team>& spec = *new RecordSpec<Team>{"Team",
                                     {field::string("id", &Team::id), field::string("name", &Team::name),
                                      field::optional_string("role", &Team::role)}};
  return spec;
}
// Serves twice: for the elements of the grants listing and for the single grant that answers a
// share.
template <>
const RecordSpec<Grant>& spec_of<Grant>() {
  static const RecordSpec<Grant>& spec = *new RecordSpec<Grant>{
      "Grant",
      {field::string("id", &Grant::id), field::string("team_id", &Grant::team_id),
       field::optional_string("team_name", &Grant::team_name), field::string("role", &Grant::role),
       field::optional_string("expires_at", &Grant::expires_at)}};
  return spec;
}
// Like the GrantList one, this specialisation must precede the function that decodes the type, or
// the compiler would already have instantiated the general template.
template <>
const RecordSpec<TeamList>& spec_of<TeamList>() {
  static const RecordSpec<TeamList>& spec = *new RecordSpec<TeamList>{"Resp", {field::records("teams", &TeamList::teams, true)}};
  return spec;
}
template <>
const RecordSpec<GrantList>& spec_of<GrantList>() {
  static const RecordSpec<GrantList>& spec = *new RecordSpec<GrantList>{"Resp", {field::records("grants", &GrantList::grants, true)}};
  return spec;
}
}  // namespace codec

namespace sync {
namespace {

// The common stem of the three grant calls: client id "c1" gives /vaviz/documents/c1/grants.
VResult<std::string> grants_path(std::string_view client_id) {
  VResult<std::string> document = document_path(client_id);
  if (!document) return err(std::move(document).error());
  return *document + "/grants";
}

}  // namespace

VResult<std::vector<Team>> teams(std::string_view base, const SecretString& token) {
  constexpr std::string_view kActivity = "listing your teams";
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "GET", "/teams", kActivity);
  if (!reply) return err(std::move(reply).error());
  // An error status ends the call before the body is read as a list, so a refusal is not reported
  // as a decoding error.
  if (!auth::is_success(reply->status)) return err(returned("teams list", *reply, kActivity));
  VResult<TeamList> list = broker::read_reply<TeamList>(*reply);
  if (!list) return err(std::move(list).error());
  // Moves the vector out of the local wrapper, which is discarded here.
  return std::move(list->teams);
}

// An empty list from the server is a success with no grants, not an error.
VResult<std::vector<Grant>> grants(std::string_view base, const SecretString& token, std::string_view client_id) {
  constexpr std::string_view kActivity = "listing shares";
  VResult<std::string> path = grants_path(client_id);
  if (!path) return err(std::move(path).error());
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "GET", *path, kActivity);
  if (!reply) return err(std::move(reply).error());
  if (!auth::is_success(reply->status)) return err(returned("grants list", *reply, kActivity));
  VResult<GrantList> list = broker::read_reply<GrantList>(*reply);
  if (!list) return err(std::move(list).error());
  return std::move(list->grants);
}

VResult<Grant> share(std::string_view base, const SecretString& token, std::string_view client_id,
                     std::string_view team_id, std::string_view role) {
  constexpr std::string_view kActivity = "sharing a collection";
  VResult<std::string> path = grants_path(client_id);
  if (!path) return err(std::move(path).error());
  // A named object, because the call takes its address and it has to live until the call returns.
  // As a JSON value the team id needs no percent-encoding, unlike in unshare, where it is part of
  // the path.
  const Json body{{"role", std::string(role)}, {"team_id", std::string(team_id)}};  // the team id unencoded
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "POST", *path, kActivity, &body);
  if (!reply) return err(std::move(reply).error());
  if (!auth::is_success(reply->status)) {
    // Quotes the start of the server's body, unlike the other calls here, so that the reason for a
    // refused share is shown.
    return err(returned_quoting("share", *reply, kActivity));
  }
  // The reply is the grant itself, without a wrapper, so the decoder's result, value or error, is
  // returned as it is.
  return broker::read_reply<Grant>(*reply);
}

VResult<Unit> unshare(std::string_view base, const SecretString& token, std::string_view client_id,
                      std::string_view team_id) {
  constexpr std::string_view kActivity = "revoking a share";
  VResult<std::string> path = grants_path(client_id);
  if (!path) return err(std::move(path).error());
  // Both ids are checked and encoded before anything is sent. Client id "c1" and team id "t9" give
  // DELETE /vaviz/documents/c1/grants/t9.
  VResult<std::string> team = broker::path_segment("team id", team_id);
  if (!team) return err(std::move(team).error());
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "DELETE", *path + "/" + *team, kActivity);
  if (!reply) return err(std::move(reply).error());
  if (!auth::is_success(reply->status)) return err(returned("unshare", *reply, kActivity));
  // The body of a successful reply is not read.
  return Unit{};
}

}  // namespace sync
}  // namespace qm_vaviz
