/*
 * Stores files so that a reader finds either the old or the new content, and reads them back
 * whole. Errors travel as text in a Result, built from errno or an error_code. The writer and the
 * start-up sweep share two conventions: the temporary name made by temporary_template and matched
 * by is_temporary_of, and a flock that the writer holds and the sweep tests. Both sides have to
 * change together, or the sweep would miss leftovers or delete a file still being written.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qm_vaviz::files {
namespace fs = std::filesystem;

namespace {
// Reads errno, so it has to run before any cleanup call such as close or unlink can overwrite it.
std::string os_error(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// mkstemp's template: the writer's temporary files are ".<target>.XXXXXX".
constexpr std::string_view kTemporaryMark = "XXXXXX";

std::string temporary_template(const std::string& target_name) {
  return "." + target_name + "." + std::string(kTemporaryMark);
}

// Whether `name` is one of write_atomic's temporary names for `target_name`.
bool is_temporary_of(std::string_view name, const std::string& target_name) {
  const std::string prefix = "." + target_name + ".";
  // The exact length is part of the match: for target "a.db" the prefix ".a.db." has 6 characters,
  // so only 12-character names qualify, and ".a.db.k3Zq9X" passes while ".a.db.k3Zq9X1" does not.
  if (name.size() != prefix.size() + kTemporaryMark.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

// Tells a start-up sweep that a temporary file is being written: the lock is
// taken on a second descriptor, so it lasts until the file has its final name
// (or is removed) even though the writing descriptor is closed before that.
struct WriterLock {
  int fd;
  // A flock belongs to the open file description, which dup shares, so closing the original
  // descriptor does not release it. If dup fails, fd is negative and the write goes on without a
  // lock.
  explicit WriterLock(int file) : fd(::dup(file)) {
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~WriterLock() {
    if (fd >= 0) ::close(fd);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
};

// Unlinks a regular file unless another open file holds its lock.
bool remove_unless_held(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO that
  // happens to have a matching name.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // The chain stops at its first failure, so unlink is reached only for a regular file whose lock
  // was free. LOCK_NB makes a held lock fail at once instead of waiting for the writer.
  const bool removed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::unlink(file.c_str()) == 0;
  ::close(fd);
  return removed;
}

// A write may take only part of the bytes, so the view is shortened by what was accepted and the
// rest is tried again. Interrupted calls are repeated.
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

Result<fs::path, std::string> app_data_dir(std::string_view app_id) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored and the search falls through to HOME.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / app_id;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share" / app_id;
  return err(std::string("unknown path: the application data directory cannot be named (HOME is not set)"));
}

Result<Unit, std::string> create_dirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  // Parents are created with default permissions; only the mkdir below applies `mode`, which the
  // umask still narrows.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return err("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), mode) == 0) return Unit{};
  // An existing directory counts as success and keeps the mode it has.
  if (errno != EEXIST) return err(os_error("cannot create", dir));
  if (!fs::is_directory(dir, ec)) return err("cannot create " + dir.string() + ": a file stands in its place");
  return Unit{};
}

Result<Unit, std::string> write_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp_name = (dir / temporary_template(target.filename().string())).string();
  // mkstemp replaces the X characters in temp_name itself, so the real name is known only after
  // this call.
  const int fd = ::mkstemp(temp_name.data());
  if (fd < 0) return err(os_error("cannot write", target));
  const fs::path temp(temp_name);
  const WriterLock lock(fd);
  auto fail = [&](const std::string& what) -> Result<Unit, std::string> {
    std::string message = os_error(what, target);
    ::close(fd);
    ::unlink(temp.c_str());
    return err(std::move(message));
  };
  // mkstemp creates the file readable and writable by its owner only; fchmod sets the exact mode,
  // unaffected by the umask.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (!write_fully(fd, bytes)) return fail("cannot write");
  // The data has to reach the disk before the rename, otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail("cannot sync");
  // After a failed close the descriptor must not be closed again, so this path does not use
  // fail().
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
  // Syncing the directory makes the rename itself durable. The target is already replaced here, so
  // a failure in this step is not reported.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Unit{};
}

std::size_t remove_stale_temporaries(const fs::path& dir, const std::vector<std::string>& targets) {
  std::size_t removed = 0;
  std::error_code ec;
  // A directory that cannot be opened or read further ends the loop quietly, and the count so far
  // is returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string& target : targets) {
      if (is_temporary_of(name, target) && remove_unless_held(it->path())) ++removed;
    }
  }
  return removed;
}

Result<std::optional<std::string>, std::string> read_if_exists(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(os_error("cannot read", file));
  }
  // Read straight into a buffer of the file's size; a file that grows while
  // it is read is read on until its end.
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // The extra byte lets the end be seen without growing: a 10-byte file gets an 11-byte buffer,
  // the first read can fill 10 and the next returns 0. With no known size the buffer starts at 1
  // byte and doubles.
  std::string bytes(expected + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string message = os_error("cannot read", file);
      ::close(fd);
      return err(std::move(message));
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// Unlike read_if_exists, a missing file is an error here.
Result<std::string, std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err(os_error("cannot read", file));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return err(os_error("cannot read", file));
  return out.str();
}

}  // namespace qm_vaviz::files
