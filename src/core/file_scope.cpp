/*
 * Decides whether a path may be used by comparing it with three lists of paths that share one
 * mutex. The allow and forbid calls resolve a path before storing it, and check resolves the
 * requested one in the same way, so both sides of a comparison have the same form. A path that
 * passes is returned resolved, and callers should use that form. process() hands out one instance
 * for the whole process.
 */
#include "core/file_scope.hpp"

#include <algorithm>

namespace qm_vaviz {
namespace fs = std::filesystem;

namespace {
// Absolute, with "." and ".." removed and existing symbolic links resolved, so
// that no spelling of a path can step out of a picked folder.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  return resolved;
}

// Compares whole path components, not characters: /a/b/c is within /a/b, but /a/bc is not.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}
}  // namespace

void FileScope::allow_file(const fs::path& path) {
  std::lock_guard guard(lock_);
  files_.push_back(resolve(path));
}

void FileScope::allow_tree(const fs::path& folder) {
  std::lock_guard guard(lock_);
  trees_.push_back(resolve(folder));
}

void FileScope::forbid_tree(const fs::path& folder) {
  std::lock_guard guard(lock_);
  forbidden_.push_back(resolve(folder));
}

Result<fs::path, std::string> FileScope::check(const std::string& requested) const {
  const fs::path asked(requested);
  if (requested.empty() || !asked.is_absolute()) return err("forbidden path: " + requested + " (not absolute)");
  const fs::path path = resolve(asked);
  std::lock_guard guard(lock_);
  auto within = [&](const fs::path& folder) { return is_within(path, folder); };
  // Forbidden trees are tested first, so they win even inside a picked folder.
  if (std::any_of(forbidden_.begin(), forbidden_.end(), within)) {
    return err("forbidden path: " + requested + " (the application's own data)");
  }
  const bool picked = std::find(files_.begin(), files_.end(), path) != files_.end() ||
                      std::any_of(trees_.begin(), trees_.end(), within);
  if (!picked) return err("forbidden path: " + requested + " (not picked in a dialog)");
  return path;
}

FileScope& FileScope::process() {
  static FileScope scope;
  return scope;
}

}  // namespace qm_vaviz
