#pragma once
// The shared runtime: tasks on an elastic pool of worker threads, and the
// main loop (GLib's default context) to which results are marshalled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace qm_vaviz::runtime {

using Job = std::function<void()>;
// What becomes of a job that ends by an exception: it is called in the task,
// with the exception, so that whoever waits for the job hears of it. What it
// throws in turn is dropped. A job spawned without one drops its exception.
using Failed = std::function<void(std::exception_ptr)>;

// The room of each task's stack. Below it lies a guard region that faults
// when touched; our code is built with stack clash protection, so a large
// frame touches the guard before it reaches past it.
inline constexpr std::size_t kTaskStackSize = std::size_t{1} << 20;

// Runs `job` as a task on a worker thread. Each task has a stack of its own
// (a fiber), so a task that waits on a `Wakeup` gives its thread back to the
// pool until the wakeup comes, and resumes on whichever worker is free: a
// thousand tasks waiting on the network hold no thread. The pool grows when
// every worker is busy, up to `worker_cap()` workers doing work; further
// tasks wait in order for a free worker. A task that blocks its thread inside
// a `Waiting` scope, or one that has run for two seconds, counts as waiting,
// not working: it holds no place under the cap. Idle workers retire. A task
// must not wait for another task to run: with the pool at its cap, the other
// may be queued behind it.
//
// A task may resume on another thread after any wait, so its code must not
// hold across a wait what belongs to the thread: `pthread_self()`, `errno`
// (the compiler may keep its address), a thread_local's address or value,
// a lock that must be released by the thread that took it. What belongs to
// the task lives in the task (`issued_at`, `call_deadline`), and so does its
// exception state: a task that waits inside a catch handler rethrows its own
// exception wherever it resumes (`throw;`, `std::current_exception`).
void spawn(Job job, Failed failed = {});

// Jobs that run as tasks one at a time, in the order they were handed in: a
// queue drained by one task, which ends when the queue is empty (the next job
// then starts a new one). A job never waits for a later job of its sequence.
// Sequences live as long as the program (tasks are never joined). A job
// that throws ends alone (its `failed` hears of it); the jobs behind it run.
class Sequence {
 public:
  void spawn(Job job, Failed failed = {});
  // Runs `job` as a task of its own once every job handed in before this call
  // has ended (at once when none waits or runs); it holds back no job of the
  // sequence. Until then it is only a record here: no task, stack or thread.
  void after(Job job, Failed failed = {});

 private:
  void drain();
  void ended_one();

  struct Queued {
    Job job;
    Failed failed;
  };
  struct Behind {
    std::uint64_t once_ended;  // the jobs handed in before it
    Queued queued;
  };
  std::mutex mutex_;
  std::deque<Queued> waiting_;
  std::deque<Behind> behind_;  // in the order of their calls, so of `once_ended`
  std::uint64_t handed_in_ = 0;
  std::uint64_t ended_ = 0;
  bool draining_ = false;
};

// When the running task was spawned (its command issued), so that its time
// limits count from then, not from when a worker took it; now() outside a task.
std::chrono::steady_clock::time_point issued_at();

// The moment by which the running task's calls must have ended, when a scope
// of the caller set one (auth::DeadlineScope); it travels with the task from
// thread to thread. Outside a task, the thread's own.
std::optional<std::chrono::steady_clock::time_point>& call_deadline();

// One waiter's wake-up, set from any thread. In a task, `wait` parks the task
// (its thread goes back to the pool) until `notify`; elsewhere it blocks the
// thread. A notify before the wait is kept: the wait then returns at once.
// Each wait consumes the notifies made before it. One waiter at a time.
class Wakeup {
 public:
  void wait();
  // The same, ended also when `deadline` passes: false then. It may return
  // without a notify of the waiter's (a time-out's notify may be left over
  // from a wait that was notified meanwhile), so the waiter looks whether
  // what it waits for has come.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  void notify();

  struct Parked;  // the runtime's record of a parked task

 private:
  friend struct Parked;
  enum State : int { kIdle, kNotified, kParked };
  std::atomic<int> state_{kIdle};
  std::atomic<void*> parked_{nullptr};
  std::mutex mutex_;  // for a waiter that is a plain thread
  std::condition_variable woken_;
};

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
// Threads start_detached has started so far; for tests and diagnostics.
std::size_t detached_started();

// Workers alive right now (busy or idle); for tests and diagnostics.
std::size_t worker_count();
// Tasks that are parked on a Wakeup right now; for tests and diagnostics.
std::size_t parked_count();

// The most workers the pool runs at once: four per core, at least 16.
inline constexpr std::size_t kLeastWorkerCap = 16;
std::size_t worker_cap();

}  // namespace qm_vaviz::runtime
