#pragma once
// Which paths the page may read and write: only what the user picked in a
// dialog during this run (a file, or a folder with everything beneath it),
// never the application data directory.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace qm_vaviz {

class FileScope {
 public:
  void allow_file(const std::filesystem::path& path);
  void allow_tree(const std::filesystem::path& folder);
  void forbid_tree(const std::filesystem::path& folder);

  // The resolved path when the page may use it, else the refusal text.
  Result<std::filesystem::path, std::string> check(const std::string& requested) const;

  static FileScope& process();

 private:
  mutable std::mutex lock_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> trees_;
  std::vector<std::filesystem::path> forbidden_;
};

}  // namespace qm_vaviz
