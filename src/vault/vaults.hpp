#pragma once
// The user's vaults on the Quillmarn server: the vaults and the credentials the
// user may borrow (names only, never a value), and the creation of a new
// credential from a value the page found. Listings are all or nothing: one
// element that does not read fails the whole reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz {

struct VaultInfo {
  std::string id;
  std::string name;
  std::optional<std::string> vault_type;
};

struct Borrowable {
  std::string id;
  std::string name;
  std::string credential_type;
  std::string vault_name;
  std::vector<std::string> fields;
};

namespace broker {

// GET /vault: the `vaults` of the reply, in the server's order.
VResult<std::vector<VaultInfo>> list_vaults(std::string_view base, const SecretString& token);
// GET /vault/borrowable: the `credentials` of the reply, in the server's order.
VResult<std::vector<Borrowable>> list_borrowable(std::string_view base, const SecretString& token);

// The credential type sent when the page names none.
inline constexpr const char* kDefaultCredentialType = "API_KEY";

// POST /vault/<vault id>/credentials: the id the server gave the new credential.
VResult<std::string> create_credential(std::string_view base, const SecretString& token, std::string_view vault_id,
                                       std::string_view credential_type, std::string_view name, std::string_view value);

}  // namespace broker
}  // namespace qm_vaviz

namespace qm_vaviz::codec {
template <>
const RecordSpec<VaultInfo>& spec_of<VaultInfo>();
template <>
const RecordSpec<Borrowable>& spec_of<Borrowable>();
}  // namespace qm_vaviz::codec
