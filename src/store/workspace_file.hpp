#pragma once
// The workspace document on disk: sealed at rest in the data directory,
// replaced atomically on every save.

#include <filesystem>

#include "core/error.hpp"
#include "store/workspace.hpp"

namespace qm_vaviz::workspace_file {

VResult<std::filesystem::path> path();
// A missing file, or one too short to hold a nonce, is the empty document; a
// load never creates the key.
VResult<StoreDoc> load();
VResult<Unit> save(const StoreDoc& doc);

}  // namespace qm_vaviz::workspace_file
