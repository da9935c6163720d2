#pragma once

#include <filesystem>
#include <optional>

namespace qm_vaviz::cookies {

// The process-wide path of the encrypted cookie file. It can be set once;
// a second setting is ignored and answers false. Unset: jars live in memory.
bool set_path(std::filesystem::path path);
std::optional<std::filesystem::path> path();

}  // namespace qm_vaviz::cookies
