#pragma once
// A full vault reference: "vault://" org "/" credential id "#" field.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json.hpp"

namespace qm_vaviz {

struct VaultRef {
  std::string org;
  std::string credential_id;
  std::string field;

  static VResult<VaultRef> parse(std::string_view text);
  OrderedJson to_json() const;
};

}  // namespace qm_vaviz
