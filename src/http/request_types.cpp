#include "http/request_types.hpp"

namespace qm_vaviz::codec {

template <>
const RecordSpec<MtlsSpec>& spec_of<MtlsSpec>() {
  static const RecordSpec<MtlsSpec> spec{"MtlsSpec", {field::string("credential_id", &MtlsSpec::credential_id)}};
  return spec;
}

}  // namespace qm_vaviz::codec
