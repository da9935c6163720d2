#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/app_info.hpp"

namespace qm_vaviz::files {
namespace fs = std::filesystem;

namespace {
std::string os_error(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

Result<fs::path, std::string> app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / app_info::kAppId;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share" / app_info::kAppId;
  return err(std::string("unknown path: the application data directory cannot be named (HOME is not set)"));
}

Result<Unit, std::string> create_dirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return err("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), mode) == 0) return Unit{};
  if (errno != EEXIST) return err(os_error("cannot create", dir));
  if (!fs::is_directory(dir, ec)) return err("cannot create " + dir.string() + ": a file stands in its place");
  return Unit{};
}

Result<Unit, std::string> write_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp_name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp_name.data());
  if (fd < 0) return err(os_error("cannot write", target));
  const fs::path temp(temp_name);
  auto fail = [&](const std::string& what) -> Result<Unit, std::string> {
    std::string message = os_error(what, target);
    ::close(fd);
    ::unlink(temp.c_str());
    return err(std::move(message));
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (!write_fully(fd, bytes)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot sync");
  if (::close(fd) != 0) {
    std::string message = os_error("cannot write", target);
    ::unlink(temp.c_str());
    return err(std::move(message));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string message = os_error("cannot replace", target);
    ::unlink(temp.c_str());
    return err(std::move(message));
  }
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Unit{};
}

Result<std::optional<std::string>, std::string> read_if_exists(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(os_error("cannot read", file));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string message = os_error("cannot read", file);
      ::close(fd);
      return err(std::move(message));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string, std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err(os_error("cannot read", file));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return err(os_error("cannot read", file));
  return out.str();
}

}  // namespace qm_vaviz::files
