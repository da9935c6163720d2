/*
 * Starts a helper program joined to this process by a socket pair, and ends it again. Child owns
 * both the process id and this side's socket; moving hands both over and leaves the source with
 * pid -1, so each helper is reaped by one owner. start builds everything before the spawn and
 * fills a Child only on success, while stop serves explicit calls, move assignment and the
 * destructor alike.
 */
#include "platform/helper_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

extern char** environ;

namespace qm_vaviz::helper_process {
namespace {

std::string ended_how(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

bool is_executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// A descriptor other than the helper's socket number, so that the dup2 of
// the spawn really makes a copy (one without close-on-exec).
int away_from_socket_fd(int fd) {
  // dup2 onto the same number would change nothing and leave close-on-exec set, so the helper
  // would lose its socket at exec.
  if (fd != kSocketFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kSocketFd + 1);
  ::close(fd);
  return moved;
}

}  // namespace

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), socket_(std::move(other.socket_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The helper held so far is ended first, or its process id would be lost and it could not be
    // reaped.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

Result<Child, std::string> Child::start(const std::string& path, const std::vector<std::string>& args) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return err(net::os_error_text(errno));
  net::Socket ours(ends[0]);
  net::Socket theirs(away_from_socket_fd(ends[1]));
  if (!theirs.is_open()) return err(net::os_error_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: the socket is placed on 3 first, then everything
  // from 4 up is closed, including the original of that copy. Descriptors 0 to 2 are inherited.
  posix_spawn_file_actions_adddup2(&actions, theirs.fd(), kSocketFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kSocketFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The helper starts with no signal blocked and every one at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so rc is what gets turned into
  // text.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err(path + ": " + net::os_error_text(rc));
  Child child;
  child.pid_ = pid;
  child.socket_ = std::move(ours);
  return child;
}

std::optional<std::string> Child::stop() {
  // Closed even when no process is running.
  socket_.close();
  if (pid_ <= 0) return std::nullopt;
  // Clearing pid_ first makes a second stop do nothing.
  const pid_t pid = std::exchange(pid_, -1);
  int status = 0;
  // A helper that has already ended is reaped here with its own status. Until it is reaped its pid
  // cannot be reused, so the kill below reaches the right process.
  pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
  }
  if (reaped != pid) return std::string("ended unobserved");
  return ended_how(status);
}

std::optional<std::string> find_beside_executable(std::string_view name) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::nullopt;
  // readlink adds no terminating zero, so the length it returns bounds the string.
  std::string dir(self, static_cast<std::size_t>(length));
  // Keeps the trailing slash: "/opt/bin/tool" becomes "/opt/bin/".
  dir.erase(dir.rfind('/') + 1);
  for (std::string candidate : {dir + std::string(name), dir + "../libexec/qm-vaviz/" + std::string(name)}) {
    if (is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qm_vaviz::helper_process
