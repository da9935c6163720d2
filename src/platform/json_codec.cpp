/*
 * Composes positioned read faults, which callers wrap in err().
 */
#include "platform/json_codec.hpp"

namespace qm_vaviz::codec {

ReadError invalid_type(const Node& found, std::string_view expected) {
  return {"invalid type: " + describe(found) + ", expected " + std::string(expected), found.pos};
}

// read_object passes the object's end, since an absent key has no position.
ReadError missing_field(std::string_view key, Pos at) { return {"missing field `" + std::string(key) + "`", at}; }

}  // namespace qm_vaviz::codec
