#pragma once
// A helper program of our own, started with one end of a socket pair as its
// descriptor 3 and nothing else of ours open, and stopped by a kill.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loopback_socket.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::helper_process {

// The descriptor a helper finds its socket on.
inline constexpr int kSocketFd = 3;

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts `path` with `args` (after the program's own name) and this
  // process's environment. The error says why it could not start.
  static Result<Child, std::string> start(const std::string& path, const std::vector<std::string>& args = {});

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int fd() const { return socket_.fd(); }
  // Kills the helper (SIGKILL) unless it has ended, reaps it and closes the
  // socket. Answers how it ended ("signal 9", "exit status 1"), or nothing
  // when it was not running.
  std::optional<std::string> stop();

 private:
  pid_t pid_ = -1;
  net::Socket socket_;
};

// The program `name` beside this process's executable, else in
// ../libexec/qm-vaviz/ from it (where an installation keeps its helpers):
// its path when it is there and executable.
std::optional<std::string> find_beside_executable(std::string_view name);

}  // namespace qm_vaviz::helper_process
