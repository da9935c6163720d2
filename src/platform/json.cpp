#include "platform/json.hpp"

namespace qm_vaviz {

namespace {
// Thrown by the parser callback to stop a parse at once; caught in parse_json.
struct NestedTooDeep {};
}  // namespace

const char* json_fault_text(JsonFault fault) {
  return fault == JsonFault::TooDeep ? "recursion limit exceeded" : "invalid JSON";
}

Result<Json, JsonFault> parse_json(std::string_view text, int max_depth) {
  // The callback sees each container as it opens, with the number of
  // containers already open around it.
  auto count_depth = [max_depth](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= max_depth) throw NestedTooDeep{};
    return true;
  };
  // A NUL is no JSON character anywhere, and the parser would end the text there.
  if (text.find('\0') != std::string_view::npos) return err(JsonFault::Invalid);
  try {
    Json value = Json::parse(text, count_depth, false);
    if (value.is_discarded()) return err(JsonFault::Invalid);
    return value;
  } catch (const NestedTooDeep&) {
    return err(JsonFault::TooDeep);
  }
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

const char* json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

}  // namespace qm_vaviz
