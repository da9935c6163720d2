/*
 * Lists the user's vaults and borrowable credentials and stores new credentials, all through
 * `call_for_user`. Each function follows the same path: send, turn a non-success status into an
 * error with `refusal`, decode the wrapper record, and return only the part the caller needs. The
 * wrapper records stay private to this code, and the `spec_of` specialisations describe their JSON
 * form.
 */
#include "vault/vaults.hpp"

#include "vault/broker.hpp"

namespace qm_vaviz {
namespace broker {
namespace {

// The reply wrappers, read only.
struct VaultList {
  std::vector<VaultInfo> vaults;
};
struct BorrowableList {
  std::vector<Borrowable> credentials;
};
struct CreatedCredential {
  std::string id;
};
// Of the created credential only the nested id is described, as that is all `create_credential`
// returns.
struct CreateResponse {
  CreatedCredential credential;
};

}  // namespace
}  // namespace broker

namespace codec {
using broker::BorrowableList;
using broker::CreatedCredential;
using broker::CreateResponse;
using broker::VaultList;

// An explicit specialisation must be declared before the first use that would instantiate the
// template, so this block has to stay above the functions that decode replies.
template <>
const RecordSpec<VaultInfo>& spec_of<VaultInfo>() {
  // The record is built on the first call, and the language makes that initialisation thread-safe.
  // It is allocated and never deleted, so the returned reference stays valid even while other
  // static objects are being destroyed at exit. The other specialisations here follow the same
  // pattern.
  static const RecordSpec<VaultInfo>& spec = *new RecordSpec<VaultInfo>{"VaultInfo",
                                          {field::string("id", &VaultInfo::id), field::string("name", &VaultInfo::name),
                                           field::optional_string("vault_type", &VaultInfo::vault_type)}};
  return spec;
}
template <>
const RecordSpec<Borrowable>& spec_of<Borrowable>() {
  using B = Borrowable;
  static const RecordSpec<B>& spec = *new RecordSpec<B>{
      "Borrowable",
      {field::string("id", &B::id), field::string("name", &B::name),
       field::string("credential_type", &B::credential_type), field::string("vault_name", &B::vault_name),
       field::strings("fields", &B::fields, true)}};
  return spec;
}
template <>
const RecordSpec<VaultList>& spec_of<VaultList>() {
  static const RecordSpec<VaultList>& spec = *new RecordSpec<VaultList>{"VaultList", {field::records("vaults", &VaultList::vaults, true)}};
  return spec;
}
template <>
const RecordSpec<BorrowableList>& spec_of<BorrowableList>() {
  static const RecordSpec<BorrowableList>& spec = *new RecordSpec<BorrowableList>{"BorrowableList",
                                               {field::records("credentials", &BorrowableList::credentials, true)}};
  return spec;
}
template <>
const RecordSpec<CreatedCredential>& spec_of<CreatedCredential>() {
  static const RecordSpec<CreatedCredential>& spec = *new RecordSpec<CreatedCredential>{"CreatedCredential", {field::string("id", &CreatedCredential::id)}};
  return spec;
}
template <>
const RecordSpec<CreateResponse>& spec_of<CreateResponse>() {
  // Nests the record described just above, so a reply is read as {"credential": {"id": ...}}.
  static const RecordSpec<CreateResponse>& spec = *new RecordSpec<CreateResponse>{"CreateResponse",
                                               {field::record("credential", &CreateResponse::credential)}};
  return spec;
}
}  // namespace codec

namespace broker {

namespace {

// One GET whose reply wraps the list in `items`; `failed` starts the refusal
// of another status ("vault list failed").
template <class List, class Item>
VResult<std::vector<Item>> listing(std::string_view base, const SecretString& token, std::string_view path,
                                   std::string_view activity, std::string_view failed, std::vector<Item> List::*items) {
  // Transport failures and an expired session come back as errors here, already worded with
  // `activity`.
  VResult<auth::Reply> reply = call_for_user(base, token, "GET", path, activity);
  if (!reply) return err(std::move(reply).error());
  if (!auth::is_success(reply->status)) {
    // The refusal text joins `failed` and the status, for example "vault list failed (404 Not
    // Found)". A 403 that asks for a second factor replaces it with the step-up error.
    return err(
        refusal(*reply, activity, VavizError::http(std::string(failed) + " (" + status_text(reply->status) + ")")));
  }
  VResult<List> list = read_reply<List>(*reply);
  if (!list) return err(std::move(list).error());
  // `items` is a pointer to the wrapper's vector member, so one template serves both lists. The
  // vector is moved out because the wrapper is discarded.
  return std::move(list.value().*items);
}

}  // namespace

VResult<std::vector<VaultInfo>> list_vaults(std::string_view base, const SecretString& token) {
  // Both template types are deduced from the member pointer: `VaultList` as the wrapper and
  // `VaultInfo` as the item.
  return listing(base, token, "/vault", "listing your vaults", "vault list failed", &VaultList::vaults);
}

VResult<std::vector<Borrowable>> list_borrowable(std::string_view base, const SecretString& token) {
  return listing(base, token, "/vault/borrowable", "listing borrowable credentials", "borrowable list failed",
                 &BorrowableList::credentials);
}

// Returns the id the server gave the new credential. Type, name and value are sent as given,
// without a check here.
VResult<std::string> create_credential(std::string_view base, const SecretString& token, std::string_view vault_id,
                                       std::string_view credential_type, std::string_view name,
                                       std::string_view value) {
  constexpr std::string_view kActivity = "saving a credential";
  // The id becomes part of the URL, so it is encoded first, and "." or ".." ends the call before
  // anything is sent. An id of "a/b" is sent as one segment, not as two.
  VResult<std::string> vault = path_segment("vault id", vault_id);
  if (!vault) return err(std::move(vault).error());
  // The value travels only in this body; nothing keeps it after the call.
  const Json body{
      {"credential_type", std::string(credential_type)}, {"name", std::string(name)}, {"value", std::string(value)}};
  VResult<auth::Reply> reply =
      call_for_user(base, token, "POST", "/vault/" + *vault + "/credentials", kActivity, &body);
  if (!reply) return err(std::move(reply).error());
  // Any 2xx status counts as created, but the reply must still decode below, since the id is taken
  // from it.
  if (!auth::is_success(reply->status)) {
    return err(
        refusal(*reply, kActivity, VavizError::http("credential create failed (" + status_text(reply->status) + ")")));
  }
  VResult<CreateResponse> created = read_reply<CreateResponse>(*reply);
  // An error here means the server reported success but its reply could not be read, so the
  // credential may exist although the caller gets no id.
  if (!created) return err(std::move(created).error());
  return std::move(created->credential.id);
}

}  // namespace broker
}  // namespace qm_vaviz
