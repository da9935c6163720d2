#pragma once
// Sharing synchronised collections with the user's teams on the Quillmarn
// server: the teams, the shares (grants) of one collection, sharing it with a
// team in a role and revoking that share. A collection is named by its client
// id, the one its document is synchronised under.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::sync {

struct Team {
  std::string id;
  std::string name;
  std::optional<std::string> role;
};

struct Grant {
  std::string id;
  std::string team_id;
  std::optional<std::string> team_name;
  std::string role;
  std::optional<std::string> expires_at;
};

// GET /teams.
VResult<std::vector<Team>> teams(std::string_view base, const SecretString& token);
// GET /vaviz/documents/<client id>/grants.
VResult<std::vector<Grant>> grants(std::string_view base, const SecretString& token, std::string_view client_id);
// POST /vaviz/documents/<client id>/grants with {role, team_id}: the grant the server made.
VResult<Grant> share(std::string_view base, const SecretString& token, std::string_view client_id,
                     std::string_view team_id, std::string_view role);
// DELETE /vaviz/documents/<client id>/grants/<team id>.
VResult<Unit> unshare(std::string_view base, const SecretString& token, std::string_view client_id,
                      std::string_view team_id);

}  // namespace qm_vaviz::sync

namespace qm_vaviz::codec {
template <>
const RecordSpec<sync::Team>& spec_of<sync::Team>();
template <>
const RecordSpec<sync::Grant>& spec_of<sync::Grant>();
}  // namespace qm_vaviz::codec
