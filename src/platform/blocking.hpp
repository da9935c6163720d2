#pragma once
// A fixed set of threads for calls that block their thread (libsecret's
// synchronous calls to the Secret Service). However many commands wait for
// such calls, they hold no more threads than these: a caller in a task parks
// while its call runs. A caller waits only until its deadline (its command's
// own limit): a call not yet begun then is never made, one under way goes on
// and its result is dropped.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime.hpp"

namespace qm_vaviz::blocking {

inline constexpr std::size_t kThreads = 4;

// Queues `job` for the pool's threads (started with the first, never ended),
// first in, first out. A job that throws ends alone.
void post(runtime::Job job);

// Runs `work` on the pool and waits for its result, until `deadline` when
// there is one: nothing when the deadline came first. What `work` throws is
// thrown here.
template <class T>
std::optional<T> call(std::function<T()> work, std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct Shared {
    std::mutex mutex;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    bool abandoned = false;  // the caller has gone: a call not yet begun is not made
    runtime::Wakeup woken;  // kept by the job: it may notify after the caller has gone
  };
  auto shared = std::make_shared<Shared>();
  post([shared, work = std::move(work)] {
    {
      const std::lock_guard guard(shared->mutex);
      if (shared->abandoned) return;
    }
    std::optional<T> result;
    std::exception_ptr failure;
    try {
      result.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard guard(shared->mutex);
      shared->result = std::move(result);
      shared->failure = failure;
      shared->done = true;
    }
    shared->woken.notify();
  });
  for (;;) {
    {
      const std::lock_guard guard(shared->mutex);
      if (shared->done) {
        if (shared->failure) std::rethrow_exception(shared->failure);
        return std::move(shared->result);
      }
    }
    if (!deadline) {
      shared->woken.wait();
    } else if (std::chrono::steady_clock::now() >= *deadline || !shared->woken.wait_until(*deadline)) {
      const std::lock_guard guard(shared->mutex);
      if (!shared->done) {
        shared->abandoned = true;
        return std::nullopt;
      }
    }
  }
}

// Threads of the pool started so far; for tests and diagnostics.
std::size_t threads_started();

}  // namespace qm_vaviz::blocking
