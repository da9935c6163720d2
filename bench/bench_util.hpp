#pragma once
// Small timing helpers: each benchmark prints its own time and the ratio to a
// baseline measured in the same run.

#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {

// Median-free but warm: one untimed run, then `rounds` timed runs; seconds per run.
inline double seconds_per_run(int rounds, const std::function<void()>& body) {
  body();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) body();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / rounds;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline double machine_load() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

inline void report(const char* name, double seconds, double baseline_seconds) {
  std::printf("%-44s %10.3f ms   x%.2f of baseline   load %.2f\n", name, seconds * 1e3, seconds / baseline_seconds, machine_load());
}

}  // namespace bench

#include <algorithm>
#include <vector>

namespace bench {

// The median of `rounds` timed runs of `body` (seconds), after one untimed run.
inline double median_seconds(int rounds, const std::function<void()>& body) {
  body();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace bench

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Load a bench puts on the machine on purpose, to measure at load as well as
// idle: `count` processes that each keep a core busy until this goes.
class Busy {
 public:
  explicit Busy(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Busy() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace bench
