#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"
#include "store/settings.hpp"
#include "store/workspace.hpp"

namespace qm_vaviz::commands {

// Errors are plain strings: the shell's text when the data directory cannot be
// named, otherwise a VavizError's display text.
Result<std::filesystem::path, std::string> store_path();
Result<StoreDoc, std::string> store_load();
Result<Unit, std::string> store_save(const StoreDoc& doc);

Result<Settings, std::string> settings_load();
Result<Unit, std::string> settings_save(Settings settings);

}  // namespace qm_vaviz::commands
