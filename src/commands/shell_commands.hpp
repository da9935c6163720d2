#pragma once

#include <optional>
#include <string>

#include "core/config.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::commands {

struct VavizStatus {
  std::string name;
  std::string version;
  bool enabled;
  std::optional<std::string> signed_in_as;
  std::string api_base;
  bool api_base_locked;

  OrderedJson to_json() const;
};

VavizStatus vaviz_status(const Config& config);
// The normalised base, or the refusal sentence or error text.
Result<std::string, std::string> vaviz_set_api_base(Config& config, std::string_view base);

}  // namespace qm_vaviz::commands
