#pragma once
// A full vault reference: "vault://" org "/" credential id "#" field.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz {

struct VaultRef {
  std::string org;
  std::string credential_id;
  std::string field;

  static VResult<VaultRef> parse(std::string_view text);
};

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
template <>
const RecordSpec<VaultRef>& spec_of<VaultRef>();
}
