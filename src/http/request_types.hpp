#pragma once
// Records of the request engine that the workspace document holds too.

#include <string>

#include "platform/json_codec.hpp"

namespace qm_vaviz {

// A client-certificate reference: the vault credential that holds the PEM.
struct MtlsSpec {
  std::string credential_id;
  bool operator==(const MtlsSpec&) const = default;
};

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
template <>
const RecordSpec<MtlsSpec>& spec_of<MtlsSpec>();
}
