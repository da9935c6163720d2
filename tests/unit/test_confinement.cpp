// The confinement of a helper process: after it, a process computes and
// uses what it holds, and nothing else.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/confinement.hpp"

using namespace qm_vaviz;

namespace {

// Runs `body` in a forked child confined with a memory cap of 64 MiB; the
// child's exit status is the number of the first check that failed (0: none).
int confined_child(int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!confinement::cap_memory(std::size_t{64} << 20) || !confinement::allow_only_computation()) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

bool refused(long result) { return result < 0 && errno == EPERM; }

int checks() {
  char byte = 'x';
  if (::write(2, &byte, 0) != 0) return 1;                                  // its descriptors still serve
  if (!refused(::open("/etc/hostname", O_RDONLY))) return 2;                // no file
  if (!refused(::openat(AT_FDCWD, "/tmp", O_RDONLY | O_DIRECTORY))) return 3;
  if (!refused(::socket(AF_INET, SOCK_STREAM, 0))) return 4;                // no network
  if (!refused(::socket(AF_UNIX, SOCK_STREAM, 0))) return 5;
  if (!refused(::syscall(SYS_fork))) return 6;                              // no process
  if (!refused(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0))) return 7;
  if (!refused(::kill(1, 0))) return 8;
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (!refused(::execve("/bin/true", argv, nullptr))) return 9;
  if (::mmap(nullptr, std::size_t{128} << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
      MAP_FAILED) {
    return 10;  // beyond the cap
  }
  void* small = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (small == MAP_FAILED) return 11;  // within it
  return 0;
}

}  // namespace

TEST(Confinement, LeavesComputationAndHeldDescriptorsOnly) { EXPECT_EQ(confined_child(checks), 0); }
