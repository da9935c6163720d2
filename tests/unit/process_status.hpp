#pragma once
// This process's own figures from /proc/self/status, for tests that bound memory.

#include <cstddef>
#include <fstream>
#include <string>

namespace process_status {

// A field given in KiB ("VmRSS:", "VmHWM:"); 0 when missing.
inline std::size_t kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key(field);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

}  // namespace process_status
