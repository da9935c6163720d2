#pragma once
// JSON values. Parsed values hold objects in ascending key order; results are
// written with ordered objects so that each record keeps its own key order.
//
// Text from outside (a driver line, a bridge message, a server reply, a file)
// is parsed only by parse_json or by the codec's own reader, both of which
// count nesting while they read; every value leaves the native side through
// json_text or the codec's writer, both of which write valid UTF-8 only.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace qm_vaviz {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects read from outside.
inline constexpr int kMaxJsonDepth = 127;

enum class JsonFault {
  Invalid,  // not JSON text (or not UTF-8)
  TooDeep,  // arrays and objects nested deeper than allowed
};

// "invalid JSON", "recursion limit exceeded".
const char* json_fault_text(JsonFault fault);

// Parses JSON text from outside. Nesting is counted while the text is read and
// the parse stops at the first array or object deeper than `max_depth`, so no
// deeper value is ever built, copied or destroyed.
Result<Json, JsonFault> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Compact JSON text of a value. Bytes in its strings that are not UTF-8 come
// out as U+FFFD, so writing never fails and never yields text that is not UTF-8.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// The JSON type name used in error texts ("a string", "an integer", ...).
const char* json_kind_name(const Json& value);

}  // namespace qm_vaviz
