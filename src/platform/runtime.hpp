#pragma once
// The shared runtime: tasks on an elastic pool of worker threads, and the
// main loop (GLib's default context) to which results are marshalled.

#include <chrono>
#include <cstddef>
#include <functional>

namespace qm_vaviz::runtime {

using Job = std::function<void()>;

// Runs `job` on a worker thread. The pool grows when every worker is busy, up
// to `worker_cap()` workers doing work; further tasks wait in order for a free
// worker. A task inside a `Waiting` scope (a network wait), or one that has
// run for two seconds, counts as waiting, not working: it holds no place
// under the cap, so hung calls, however many, never keep later tasks from
// starting. Idle workers retire. A task must not wait for another task to
// run: with the pool at its cap, the other may be queued behind it.
void spawn(Job job);

// When the running task was spawned (its command issued), so that its time
// limits count from then, not from when a worker took it; now() outside a task.
std::chrono::steady_clock::time_point issued_at();

// While one lives, the task on this thread waits (on the network, a peer, a
// user) and gives up its place under the cap; outside a task it does nothing.
class Waiting {
 public:
  Waiting();
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  bool marked_ = false;
};

// Runs `job` on the main loop, in the order of the calls, from any thread.
void post_main(Job job);

// Runs `job` on the main loop once `delay_ms` milliseconds have passed.
void post_main_after(unsigned delay_ms, Job job);

// Runs `job` on a plain thread of its own, outside the pool, with a stack of
// `stack_size` bytes; the thread is neither joined nor tracked. False (and
// `job` dropped) when the system cannot start one.
bool start_detached(Job job, std::size_t stack_size);

// Workers alive right now (busy or idle); for tests and diagnostics.
std::size_t worker_count();

// The most workers the pool runs at once: four per core, at least 16.
inline constexpr std::size_t kLeastWorkerCap = 16;
std::size_t worker_cap();

}  // namespace qm_vaviz::runtime
