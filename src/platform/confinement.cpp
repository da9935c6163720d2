#include "platform/confinement.hpp"

#include <seccomp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qm_vaviz::confinement {
namespace {

// What a confined engine still needs: reads and writes on its socket and
// standard streams, memory, the locks and timers of its threads, time,
// random seeds and its own end. A thread that fails to make another is
// told so and goes on.
constexpr int kAllowed[] = {
    SCMP_SYS(read),           SCMP_SYS(write),          SCMP_SYS(readv),         SCMP_SYS(writev),
    SCMP_SYS(recvfrom),       SCMP_SYS(sendto),         SCMP_SYS(poll),          SCMP_SYS(ppoll),
    SCMP_SYS(mmap),           SCMP_SYS(munmap),         SCMP_SYS(mremap),        SCMP_SYS(mprotect),
    SCMP_SYS(madvise),        SCMP_SYS(brk),            SCMP_SYS(futex),         SCMP_SYS(sched_yield),
    SCMP_SYS(clock_gettime),  SCMP_SYS(clock_getres),   SCMP_SYS(gettimeofday),  SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask), SCMP_SYS(sigaltstack),
    SCMP_SYS(getpid),         SCMP_SYS(gettid),         SCMP_SYS(getrandom),     SCMP_SYS(restart_syscall),
    SCMP_SYS(exit),           SCMP_SYS(exit_group),
    // What a thread made just before the filter does as it starts.
    SCMP_SYS(rseq),           SCMP_SYS(set_robust_list),
};

std::string failed(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code < 0 ? -code : code);
}

}  // namespace

Result<Unit, std::string> cap_memory(std::size_t bytes) {
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0) return err(failed("setrlimit", errno));
  return Unit{};
}

Result<Unit, std::string> allow_only_computation() {
  std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)), seccomp_release);
  if (!filter) return err(std::string("seccomp_init failed"));
  // Every thread, the engine's own among them, not just the calling one.
  if (int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1); rc != 0) return err(failed("tsync", rc));
  for (int call : kAllowed) {
    if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0); rc != 0) return err(failed("rule", rc));
  }
  // A signal to itself only (abort raises one), never to another process.
  const auto self = static_cast<scmp_datum_t>(::getpid());
  if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
      rc != 0) {
    return err(failed("rule", rc));
  }
  if (int rc = seccomp_load(filter.get()); rc != 0) return err(failed("seccomp_load", rc));
  return Unit{};
}

}  // namespace qm_vaviz::confinement
