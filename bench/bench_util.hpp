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
