/*
 * Names the application's data directory and clears leftover temporaries of its three files,
 * quietly doing nothing when it cannot be named.
 */
#include "core/data_dir.hpp"

#include "core/app_info.hpp"
#include "platform/files.hpp"

namespace qm_vaviz::data_dir {

VResult<std::filesystem::path> path() { return plain_errors(files::app_data_dir(app_info::kAppId)); }

void remove_stale_temporaries() {
  auto dir = path();
  if (!dir) return;
  files::remove_stale_temporaries(dir.value(), {kStoreFile, kSettingsFile, kCookieFile});
}

}  // namespace qm_vaviz::data_dir
