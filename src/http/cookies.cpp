#include "http/cookies.hpp"

#include <mutex>

namespace qm_vaviz::cookies {
namespace {
std::mutex path_lock;
std::optional<std::filesystem::path> cookie_path;
}  // namespace

bool set_path(std::filesystem::path value) {
  std::lock_guard guard(path_lock);
  if (cookie_path) return false;
  cookie_path = std::move(value);
  return true;
}

std::optional<std::filesystem::path> path() {
  std::lock_guard guard(path_lock);
  return cookie_path;
}

// The named jars are not kept yet: they hold nothing and take nothing in.
std::optional<std::string> header_for(std::string_view, std::string_view) { return std::nullopt; }

VResult<Unit> ingest(std::string_view, std::string_view, const std::vector<std::string>&) { return Unit{}; }

}  // namespace qm_vaviz::cookies
