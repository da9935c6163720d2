#pragma once
// The application data directory and the files the native side keeps in it.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace qm_vaviz::data_dir {

inline constexpr const char* kStoreFile = "vaviz-store.enc";
inline constexpr const char* kSettingsFile = "vaviz-settings.json";
inline constexpr const char* kCookieFile = "vaviz-cookies.enc";

// The directory of this application's id (see files::app_data_dir); not created.
VResult<std::filesystem::path> path();

// Removes the temporary files that atomic writes of the files above left behind
// when the process was killed during the write. Writes still under way are
// left alone. Nothing happens when the directory cannot be named or read.
void remove_stale_temporaries();

}  // namespace qm_vaviz::data_dir
