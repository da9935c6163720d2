#pragma once
// Synchronised documents on the Quillmarn server: collections, environments
// and the workspace list, pulled, pushed and deleted by the page's client id.
// The native side does not look into a document: kind, name, folder and doc go
// to the server as the page gave them and come back as the server sends them;
// versions and conflicts are the server's, merging is the page's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::sync {

struct RemoteDoc {
  std::string id;
  std::string kind;
  std::string client_id;
  std::string name;
  std::optional<std::string> folder;
  Json doc;  // null is a value
  std::int64_t version = 0;
  std::optional<std::string> updated_at;
  bool shared = false;
  std::optional<std::string> role;
};

// The answer to a push: "ok" with the new version, or "conflict" with the
// server's current copy (a 409 is an answer, not an error).
struct PushOutcome {
  std::string status;
  std::optional<std::int64_t> version;
  std::optional<RemoteDoc> current;
};

// What the page pushes; `folder` and `base_version` are sent only when given.
struct PushRequest {
  std::string client_id;
  std::string kind;
  std::string name;
  std::optional<std::string> folder;
  Json doc;
  std::optional<std::int64_t> base_version;
};

// Every byte but ASCII letters, digits and '-', '.', '_', '~' as %XX.
std::string urlencode(std::string_view text);

// GET /vaviz/documents: the server's documents, in its order.
VResult<std::vector<RemoteDoc>> pull(std::string_view base, const SecretString& token);
// PUT /vaviz/documents/<client id>.
VResult<PushOutcome> push(std::string_view base, const SecretString& token, const PushRequest& request);
// DELETE /vaviz/documents/<client id>?kind=<kind> (C++ reserves `delete`).
VResult<Unit> delete_document(std::string_view base, const SecretString& token, std::string_view client_id,
                              std::string_view kind);

// The path of a document: "/vaviz/documents/" and the encoded client id.
VResult<std::string> document_path(std::string_view client_id);

}  // namespace qm_vaviz::sync

namespace qm_vaviz::codec {
template <>
const RecordSpec<sync::RemoteDoc>& spec_of<sync::RemoteDoc>();
template <>
const RecordSpec<sync::PushOutcome>& spec_of<sync::PushOutcome>();
}  // namespace qm_vaviz::codec
