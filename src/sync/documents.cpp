/*
 * Carries out the document calls against the server and turns its replies into records. Each call
 * builds its path first, so a client id that is refused never reaches the network, then sends
 * through the broker, checks the status and only then decodes the body. Nothing is kept between
 * calls: base address and token come in each time. The same activity text goes to the call and to
 * the refusal made from its reply.
 */
#include "sync/documents.hpp"

#include "platform/percent_encoding.hpp"
#include "sync/refused.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz {
namespace sync {
namespace {

// The reply records: the pull's list and a conflict's current copy.
struct PullReply {
  std::vector<RemoteDoc> documents;
};
// Unwraps the body of a 409, whose "current" key holds a whole document.
struct ConflictReply {
  RemoteDoc current;
};

constexpr long kConflict = 409;

}  // namespace
}  // namespace sync

namespace codec {
using sync::ConflictReply;
using sync::PullReply;
using sync::PushOutcome;
using sync::RemoteDoc;

template <>
const RecordSpec<RemoteDoc>& spec_of<RemoteDoc>() {
  using D = RemoteDoc;
  // Built once on first use and never freed, so the reference stays valid even while the process
  // exits. The other specs here do the same.
  static const RecordSpec<D>& spec = *new RecordSpec<D>{
      "RemoteDoc",
      {field::string("id", &D::id), field::string("kind", &D::kind), field::string("client_id", &D::client_id),
       field::string("name", &D::name), field::optional_string("folder", &D::folder), field::free("doc", &D::doc),
       field::signed_int("version", &D::version), field::optional_string("updated_at", &D::updated_at),
       field::flag("shared", &D::shared), field::optional_string("role", &D::role)}};
  return spec;
}
template <>
const RecordSpec<PushOutcome>& spec_of<PushOutcome>() {
  using P = PushOutcome;
  // Built in a lambda because the omit rules have to be set on the fields before they go into the
  // spec. With them an "ok" outcome is written with status and version, a "conflict" with status
  // and current, and the absent member leaves no null behind.
  static const RecordSpec<P>& spec = *new RecordSpec<P>([] {
    Field<P> version = field::optional_signed("version", &P::version);
    version.omit = [](const P& p) { return !p.version.has_value(); };
    Field<P> current = field::optional_record("current", &P::current);
    current.omit = [](const P& p) { return !p.current.has_value(); };
    return RecordSpec<P>{"PushOutcome", {field::string("status", &P::status), version, current}};
  }());
  return spec;
}
// Must stand before the first read_reply of this type below: a specialisation has to be declared
// before its first use.
template <>
const RecordSpec<PullReply>& spec_of<PullReply>() {
  static const RecordSpec<PullReply>& spec = *new RecordSpec<PullReply>{"Resp", {field::records("documents", &PullReply::documents, true)}};
  return spec;
}
template <>
const RecordSpec<ConflictReply>& spec_of<ConflictReply>() {
  static const RecordSpec<ConflictReply>& spec = *new RecordSpec<ConflictReply>{"C", {field::record("current", &ConflictReply::current)}};
  return spec;
}
}  // namespace codec

namespace sync {

std::string urlencode(std::string_view text) { return percent::encode(text); }

// The returned path is already encoded and must not be encoded again. Client id "c1" gives
// /vaviz/documents/c1.
VResult<std::string> document_path(std::string_view client_id) {
  VResult<std::string> segment = broker::path_segment("client id", client_id);
  if (!segment) return err(std::move(segment).error());
  return "/vaviz/documents/" + *segment;
}

VResult<std::vector<RemoteDoc>> pull(std::string_view base, const SecretString& token) {
  constexpr std::string_view kActivity = "syncing from your vault";
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "GET", "/vaviz/documents", kActivity);
  if (!reply) return err(std::move(reply).error());
  // Checked before decoding, as the body of a refusal need not have the shape of the list.
  if (!auth::is_success(reply->status)) {
    return err(returned("sync pull", *reply, kActivity));
  }
  VResult<PullReply> read = broker::read_reply<PullReply>(*reply);
  if (!read) return err(std::move(read).error());
  return std::move(read->documents);
}

namespace {

// An absent folder or base_version leaves its key out instead of sending null.
Json push_body(const PushRequest& request) {
  Json body{{"kind", request.kind}, {"name", request.name}, {"doc", request.doc}};
  if (request.folder) body["folder"] = *request.folder;
  if (request.base_version) body["base_version"] = *request.base_version;
  return body;  // an object of the parsed kind: written with its keys, nested ones too, in ascending order
}

}  // namespace

VResult<PushOutcome> push(std::string_view base, const SecretString& token, const PushRequest& request) {
  constexpr std::string_view kActivity = "syncing to your vault";
  VResult<std::string> path = document_path(request.client_id);
  if (!path) return err(std::move(path).error());
  const Json body = push_body(request);
  VResult<auth::Reply> reply = broker::call_for_user(base, token, "PUT", *path, kActivity, &body);
  if (!reply) return err(std::move(reply).error());
  // Has to come before the success test, which would turn a 409 into an error. If the server
  // answers with its copy at version 5, the outcome is "conflict", no version of its own, and that
  // copy in current. A 409 whose body cannot be decoded is still an error.
  if (reply->status == kConflict) {
    VResult<ConflictReply> conflict = broker::read_reply<ConflictReply>(*reply);
    if (!conflict) return err(std::move(conflict).error());
    return PushOutcome{"conflict", std::nullopt, std::move(conflict->current)};
  }
  if (!auth::is_success(reply->status)) {
    return err(returned_quoting("sync push", *reply, kActivity));
  }
  // The server answers with the whole stored document, and only its version is passed on.
  VResult<RemoteDoc> accepted = broker::read_reply<RemoteDoc>(*reply);
  if (!accepted) return err(std::move(accepted).error());
  return PushOutcome{"ok", accepted->version, std::nullopt};
}

VResult<Unit> delete_document(std::string_view base, const SecretString& token, std::string_view client_id,
                              std::string_view kind) {
  constexpr std::string_view kActivity = "stopping a sync";
  VResult<std::string> path = document_path(client_id);
  if (!path) return err(std::move(path).error());
  VResult<auth::Reply> reply =
      broker::call_for_user(base, token, "DELETE", *path + "?kind=" + urlencode(kind), kActivity);
  if (!reply) return err(std::move(reply).error());
  // A 404 gets no special treatment: deleting a document the server does not have is reported as
  // an error.
  if (!auth::is_success(reply->status)) {
    return err(returned("sync delete", *reply, kActivity));
  }
  return Unit{};
}

}  // namespace sync
}  // namespace qm_vaviz
