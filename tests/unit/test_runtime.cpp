// The worker pool: it grows up to its cap, queues the rest, and runs every task.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/runtime.hpp"

using namespace qm_vaviz;

namespace {

// Tasks that hold their worker until the gate opens, counting themselves.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  std::size_t open_at = 0;  // opens by itself once this many run at once (0: only by release)
  std::size_t running = 0;
  std::size_t most_running = 0;
  std::size_t finished = 0;

  runtime::Job task() {
    return [this] {
      std::unique_lock guard(lock);
      most_running = std::max(most_running, ++running);
      if (open_at != 0 && running >= open_at) open = true;
      changed.notify_all();
      changed.wait(guard, [this] { return open; });
      --running;
      ++finished;
      changed.notify_all();
    };
  }
  // True when `done` held within ten seconds.
  template <class F>
  bool wait_until(F done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), done);
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

}  // namespace

TEST(WorkerPool, QueuesTasksBeyondTheCapAndRunsEveryOne) {
  const std::size_t cap = runtime::worker_cap();
  ASSERT_GE(cap, runtime::kLeastWorkerCap);
  Gate gate;
  const std::size_t tasks = 3 * cap + 5;
  for (std::size_t i = 0; i < tasks; ++i) runtime::spawn(gate.task());
  EXPECT_TRUE(gate.wait_until([&] { return gate.running == cap; })) << "every worker busy: " << gate.running;
  EXPECT_LE(runtime::worker_count(), cap);
  gate.release();
  EXPECT_TRUE(gate.wait_until([&] { return gate.finished == tasks; })) << gate.finished << " of " << tasks;
  EXPECT_EQ(gate.most_running, cap);
  EXPECT_LE(runtime::worker_count(), cap);
}

TEST(WorkerPool, TasksUpToTheCapRunAtOnceAndTasksMaySpawnTasks) {
  // As many tasks as the cap, each waiting until all have started: they can only finish if they run together.
  const std::size_t cap = runtime::worker_cap();
  Gate gate;
  gate.open_at = cap;
  for (std::size_t i = 0; i < cap; ++i) runtime::spawn(gate.task());
  EXPECT_TRUE(gate.wait_until([&] { return gate.finished == cap; })) << gate.finished << " of " << cap;
  gate.release();  // so that a failure above leaves no task behind
  ASSERT_TRUE(gate.wait_until([&] { return gate.finished == cap; }));

  // A task that queues another (without waiting for it) while the pool is full.
  Gate full;
  for (std::size_t i = 0; i < cap; ++i) runtime::spawn(full.task());
  ASSERT_TRUE(full.wait_until([&] { return full.running == cap; }));
  std::mutex lock;
  std::condition_variable changed;
  int chain = 0;
  runtime::spawn([&] {
    runtime::spawn([&] {
      std::lock_guard guard(lock);
      chain = 2;
      changed.notify_all();
    });
    std::lock_guard guard(lock);
    chain = std::max(chain, 1);
  });
  full.release();
  {
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return chain == 2; }));
  }
  ASSERT_TRUE(full.wait_until([&] { return full.finished == cap; }));
}

TEST(WorkerPool, TasksThatWaitLongDoNotKeepALaterTaskFromStarting) {
  // More waiting tasks than the cap (forty sends to a server that never answers):
  // a later task still starts, without waiting for any of them.
  const std::size_t cap = runtime::worker_cap();
  Gate waiting;
  const std::size_t tasks = cap + 8;
  for (std::size_t i = 0; i < tasks; ++i) runtime::spawn(waiting.task());
  ASSERT_TRUE(waiting.wait_until([&] { return waiting.running >= cap; }));
  Gate later;
  later.open = true;
  runtime::spawn(later.task());
  EXPECT_TRUE(later.wait_until([&] { return later.finished == 1; })) << "the later task never started";
  EXPECT_TRUE(waiting.wait_until([&] { return waiting.running == tasks; })) << waiting.running << " of " << tasks;
  EXPECT_LE(runtime::worker_count(), 4 * cap);
  waiting.release();
  ASSERT_TRUE(waiting.wait_until([&] { return waiting.finished == tasks; }));
}

TEST(WorkerPool, WaitingTasksHoldNoPlaceHoweverManyThereAre) {
  // Far more tasks waiting on the network than four times the cap: every one
  // runs at once, and a later task starts beside them.
  const std::size_t cap = runtime::worker_cap();
  Gate waiting;
  const std::size_t tasks = 5 * cap + 10;
  const runtime::Job task = waiting.task();
  for (std::size_t i = 0; i < tasks; ++i) {
    runtime::spawn([task] {
      const runtime::Waiting on_the_network;
      task();
    });
  }
  EXPECT_TRUE(waiting.wait_until([&] { return waiting.running == tasks; })) << waiting.running << " of " << tasks;
  Gate later;
  later.open = true;
  runtime::spawn(later.task());
  EXPECT_TRUE(later.wait_until([&] { return later.finished == 1; })) << "the later task never started";
  waiting.release();
  ASSERT_TRUE(waiting.wait_until([&] { return waiting.finished == tasks; }));
}

namespace {

std::size_t threads_now() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
  return count;
}

template <class F>
bool within_a_minute(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// Tasks that wait on a wakeup give their thread back: however many wait, the
// threads stay few, a later task runs at once, and each resumed task finds
// what belongs to it (when it was issued, its call deadline) though it may go
// on on another thread. A wakeup notified before its wait is not lost.
TEST(WorkerPool, TasksParkedOnAWakeupHoldNoThread) {
  for (const std::size_t count : {50u, 500u, 3000u}) {
    const std::size_t threads_before = threads_now();
    std::vector<runtime::Wakeup> wakeups(count);
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> kept_their_own{0};
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 10 == 0) wakeups[i].notify();  // before the wait: that wait returns at once
      runtime::spawn([&, i] {
        const auto issued = runtime::issued_at();
        const auto deadline = issued + std::chrono::milliseconds(i);
        runtime::call_deadline() = deadline;
        wakeups[i].wait();
        kept_their_own += runtime::issued_at() == issued && runtime::call_deadline() == deadline;
        runtime::call_deadline().reset();
        ++finished;
      });
    }
    const std::size_t early = (count + 9) / 10;
    ASSERT_TRUE(within_a_minute([&] { return runtime::parked_count() == count - early && finished == early; }))
        << count << ": parked " << runtime::parked_count() << ", finished " << finished;
    // Beside the workers, on a busy machine: the pool's watcher and the workers it adds for tasks
    // that have run for two seconds (500 parked tasks holding threads would be hundreds more).
    EXPECT_LT(threads_now(), threads_before + runtime::worker_cap() + 16) << count << " parked tasks";
    std::atomic<bool> later_ran{false};
    runtime::spawn([&] { later_ran = true; });
    EXPECT_TRUE(within_a_minute([&] { return later_ran.load(); })) << count;
    EXPECT_EQ(finished, early) << "the parked tasks still wait";
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 10 != 0) wakeups[i].notify();
    }
    ASSERT_TRUE(within_a_minute([&] { return finished == count; })) << count << ": " << finished << " finished";
    EXPECT_EQ(kept_their_own, count);
    EXPECT_EQ(runtime::parked_count(), 0u);
    EXPECT_FALSE(runtime::call_deadline().has_value()) << "a task's deadline is not the thread's";
  }
}

// Timed waits park as plain ones do: those never notified end by themselves
// at their deadlines, those notified before theirs end at the notify, and
// none holds a thread meanwhile, however many wait.
TEST(WorkerPool, TimedWaitsParkAndEndAtTheNotifyOrTheirDeadline) {
  for (const std::size_t count : {50u, 500u, 3000u}) {
    const std::size_t threads_before = threads_now();
    std::vector<runtime::Wakeup> wakeups(count);
    std::atomic<std::size_t> ended_by_time{0};
    std::atomic<std::size_t> woken{0};
    std::atomic<std::size_t> wrong{0};
    for (std::size_t i = 0; i < count; ++i) {
      const bool notified = i % 2 == 0;
      runtime::spawn([&, i, notified] {
        const auto deadline = runtime::issued_at() + (notified ? std::chrono::milliseconds(120'000)
                                                               : std::chrono::milliseconds(300 + i % 7 * 50));
        const bool in_time = wakeups[i].wait_until(deadline);
        const bool at_deadline = std::chrono::steady_clock::now() >= deadline;
        if (notified ? !in_time : in_time || !at_deadline) ++wrong;
        ++(notified ? woken : ended_by_time);
      });
    }
    const std::size_t waiting = (count + 1) / 2;
    ASSERT_TRUE(within_a_minute([&] { return ended_by_time == count - waiting && runtime::parked_count() == waiting; }))
        << count << ": " << ended_by_time << " ended by time, parked " << runtime::parked_count();
    // Beside the workers: the alarm thread, and on a busy machine the pool's watcher and the
    // workers it adds for tasks that have run for two seconds.
    EXPECT_LT(threads_now(), threads_before + runtime::worker_cap() + 16) << count << " timed waits";
    EXPECT_EQ(woken, 0u);
    for (std::size_t i = 0; i < count; i += 2) wakeups[i].notify();
    ASSERT_TRUE(within_a_minute([&] { return woken == waiting; })) << count << ": " << woken << " woken";
    EXPECT_EQ(wrong, 0u) << count;
    EXPECT_EQ(runtime::parked_count(), 0u);
  }
}

// A plain thread (no task) that waits on a wakeup blocks until the notify.
TEST(WorkerPool, AWakeupOutsideATaskBlocksItsThread) {
  runtime::Wakeup wakeup;
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    wakeup.wait();
    woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken.load());
  wakeup.notify();
  waiter.join();
  EXPECT_TRUE(woken.load());
}
