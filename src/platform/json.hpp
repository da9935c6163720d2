#pragma once
// JSON values. Parsed values hold objects in ascending key order; results are
// written with ordered objects so that each record keeps its own key order.

#include <nlohmann/json.hpp>

namespace qm_vaviz {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The JSON type name used in error texts ("a string", "an integer", ...).
const char* json_kind_name(const Json& value);

}  // namespace qm_vaviz
