#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace qm_vaviz::cookies {

// The process-wide path of the encrypted cookie file. It can be set once;
// a second setting is ignored and answers false. Unset: jars live in memory.
bool set_path(std::filesystem::path path);
std::optional<std::filesystem::path> path();

// The Cookie header value that the named jar holds for `url`, if any.
std::optional<std::string> header_for(std::string_view jar, std::string_view url);
// Takes the Set-Cookie values of a response to `url` into the named jar.
VResult<Unit> ingest(std::string_view jar, std::string_view url, const std::vector<std::string>& set_cookie_values);

}  // namespace qm_vaviz::cookies
