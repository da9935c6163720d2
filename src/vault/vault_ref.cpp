/*
 * Splits the text of a vault reference into organisation, credential id and field, and gives the
 * record description used to read or write those three as JSON.
 */
#include "vault/vault_ref.hpp"

namespace qm_vaviz {

VResult<VaultRef> VaultRef::parse(std::string_view text) {
  constexpr std::string_view kScheme = "vault://";
  // `substr` clamps to the text's length, so input shorter than the scheme simply fails to match.
  if (text.substr(0, kScheme.size()) != kScheme) return err(VavizError::invalid_vault_ref("missing vault:// scheme"));
  const std::string_view rest = text.substr(kScheme.size());
  const std::size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return err(VavizError::invalid_vault_ref("missing #field"));
  const std::size_t slash = rest.substr(0, hash).find('/');
  if (slash == std::string_view::npos) return err(VavizError::invalid_vault_ref("missing org/credentialId"));
  // For "acme/c1#pw" the slash is at 4 and the hash at 7, so the id is the 7 - 4 - 1 = 2
  // characters from index 5.
  VaultRef ref{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1, hash - slash - 1)),
               std::string(rest.substr(hash + 1))};
  if (ref.field.empty() || ref.org.empty() || ref.credential_id.empty()) {
    return err(VavizError::invalid_vault_ref("empty component"));
  }
  return ref;
}

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
template <>
const RecordSpec<VaultRef>& spec_of<VaultRef>() {
  static const RecordSpec<VaultRef>& spec = *new RecordSpec<VaultRef>{"VaultRef",
                                         {field::string("org", &VaultRef::org),
                                          field::string("credential_id", &VaultRef::credential_id),
                                          field::string("field", &VaultRef::field)}};
  return spec;
}
}  // namespace qm_vaviz::codec
