#pragma once
// Files and directories of the native side.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/result.hpp"

namespace qm_vaviz::files {

// $XDG_DATA_HOME/<app id>, else ~/.local/share/<app id>; an error text when
// neither can be named. The directory is not created.
Result<std::filesystem::path, std::string> app_data_dir(std::string_view app_id);

// Creates the directory and its parents; the last one gets `mode`.
Result<Unit, std::string> create_dirs(const std::filesystem::path& dir, mode_t mode);

// Replaces `target` whole: writes a temporary file beside it (".<name>.XXXXXX",
// locked while it is written), fsyncs it, renames it over the target and fsyncs
// the directory. The target is never torn.
Result<Unit, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Removes from `dir` the temporary files that write_atomic of the named targets
// left behind when its process was killed. A temporary file that its writer
// still holds is left alone. Answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir, const std::vector<std::string>& targets);

Result<std::string, std::string> read_all(const std::filesystem::path& file);
// The whole file, nothing when it does not exist, or the failure's message.
Result<std::optional<std::string>, std::string> read_if_exists(const std::filesystem::path& file);

}  // namespace qm_vaviz::files
