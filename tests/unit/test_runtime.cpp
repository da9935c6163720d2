// The worker pool: it grows up to its cap, queues the rest, and runs every task.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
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

TEST(WorkerPool, TasksThatComputeLongKeepTheirPlacesUnderTheCap) {
  // More tasks that compute for longer than a task may run before it counts as
  // waiting: their threads are busy on a processor, not blocked, so no worker
  // starts beyond the cap and the rest wait in the queue.
  const std::size_t cap = runtime::worker_cap();
  const std::size_t tasks = cap + 8;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> finished{0};
  for (std::size_t i = 0; i < tasks; ++i) {
    runtime::spawn([&] {
      ++running;
      while (!stop.load()) std::this_thread::yield();
      --running;
      ++finished;
    });
  }
  // Past the time after which a task counts as waiting, and the watcher's next look.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_LE(running.load(), cap);
  EXPECT_LE(runtime::worker_count(), cap);
  stop = true;
  for (int i = 0; i < 1000 && finished.load() < tasks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), tasks);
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

// The threads that `count` parked tasks may add: the workers, the pool's watcher and
// alarm thread, and on a busy machine the workers added for tasks that took two seconds
// to reach their wait (a few in a hundred). Tasks that held a thread each would add `count`.
std::size_t busy_machine_allowance(std::size_t count) { return runtime::worker_cap() + 16 + count / 20; }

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
    EXPECT_LT(threads_now(), threads_before + busy_machine_allowance(count)) << count << " parked tasks";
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
    EXPECT_LT(threads_now(), threads_before + busy_machine_allowance(count)) << count << " timed waits";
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

namespace {

// What a job's end says: its own text, or the text of the exception that ended it.
struct Ends {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> said;

  void say(std::string text) {
    std::lock_guard guard(lock);
    said.push_back(std::move(text));
    changed.notify_all();
  }
  runtime::Failed failed() {
    return [this](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::bad_alloc&) {
        say("failed: bad_alloc");
      } catch (const std::exception& thrown) {
        say(std::string("failed: ") + thrown.what());
      }
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return said.size() >= count; });
  }
};

}  // namespace

TEST(WorkerPool, AJobThatThrowsHandsItsExceptionToWhoeverSpawnedIt) {
  Ends ends;
  runtime::spawn([] { throw std::runtime_error("task"); }, ends.failed());
  ASSERT_TRUE(ends.wait_for(1));
  runtime::spawn([] { throw std::bad_alloc(); }, ends.failed());
  ASSERT_TRUE(ends.wait_for(2));
  runtime::spawn([] { throw std::runtime_error("nobody listens"); });  // dropped, and the pool goes on
  runtime::spawn([&] { ends.say("ran"); }, ends.failed());
  ASSERT_TRUE(ends.wait_for(3));
  EXPECT_EQ(ends.said, (std::vector<std::string>{"failed: task", "failed: bad_alloc", "ran"}));

  // In a sequence each throwing job ends alone, in its turn, and the jobs behind it still run.
  static runtime::Sequence& sequence = *new runtime::Sequence;
  Ends in_turn;
  sequence.spawn([&] { in_turn.say("first"); }, in_turn.failed());
  sequence.spawn([] { throw std::logic_error("second"); }, in_turn.failed());
  sequence.spawn([] { throw std::bad_alloc(); }, in_turn.failed());
  sequence.spawn([&] { in_turn.say("fourth"); }, in_turn.failed());
  ASSERT_TRUE(in_turn.wait_for(4));
  EXPECT_EQ(in_turn.said, (std::vector<std::string>{"first", "failed: second", "failed: bad_alloc", "fourth"}));
}

TEST(WorkerPool, AJobAfterASequenceStartsOnceEveryJobHandedInBeforeItHasEnded) {
  static runtime::Sequence& sequence = *new runtime::Sequence;
  Ends ends;
  Gate gate;
  sequence.spawn(gate.task());
  sequence.spawn([&] { ends.say("second of the sequence"); });
  sequence.after([&] { ends.say("after both"); });
  sequence.spawn([&] { ends.say("third of the sequence"); });
  sequence.after([] { throw std::runtime_error("after three"); }, ends.failed());
  ASSERT_TRUE(gate.wait_until([&] { return gate.running == 1; }));
  {
    std::lock_guard guard(ends.lock);
    EXPECT_TRUE(ends.said.empty()) << "a job after the sequence started while its first job ran";
  }
  gate.release();
  ASSERT_TRUE(ends.wait_for(4));
  std::lock_guard guard(ends.lock);
  // "after both" may run beside the third job; it never runs before the second.
  const auto at = [&](const std::string& text) { return std::find(ends.said.begin(), ends.said.end(), text) - ends.said.begin(); };
  EXPECT_LT(at("second of the sequence"), at("after both"));
  EXPECT_LT(at("third of the sequence"), at("failed: after three"));

  // With nothing before it, it starts at once.
  Ends alone;
  sequence.after([&] { alone.say("alone"); });
  ASSERT_TRUE(alone.wait_for(1));
}

namespace {

// A frame of 64 KiB that is written at its far end first, as a large local array may be.
[[gnu::noinline]] void write_large_frame() {
  volatile char frame[64 * 1024];
  frame[0] = 1;
  frame[sizeof frame - 1] = frame[0];
}

// Calls itself with small frames until fewer than `room_left` bytes of the
// task's stack remain, then makes the large frame there.
[[gnu::noinline]] void descend(const char* top, std::size_t room_left) {
  volatile char pad[512];
  pad[0] = 0;
  const std::size_t used = static_cast<std::size_t>(top - const_cast<const char*>(&pad[0]));
  if (used + room_left < runtime::kTaskStackSize) {
    descend(top, room_left);
  } else {
    write_large_frame();
  }
  pad[1] = pad[0];  // no tail call: each frame stays
}

// The fault ends the program: by the signal, or, under AddressSanitizer, by its report of it.
bool ended_by_a_fault(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
#if defined(__SANITIZE_ADDRESS__)
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#else
  return false;
#endif
}

}  // namespace

// A task parks with its stack mapped right below the one of a task that then
// makes a 64 KiB frame 16 KiB above its stack's end: the frame meets the
// guard and the program ends, instead of writing into the parked task's stack.
TEST(WorkerPoolDeathTest, ALargeFrameAtTheEndOfATaskStackFaultsOnTheGuard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime::Wakeup deep_may_go;
        runtime::Wakeup neighbour_may_end;
        std::atomic<bool> deep_done{false};
        runtime::spawn([&] {
          char top = 0;
          deep_may_go.wait();
          descend(&top, 16 * 1024);
          deep_done = true;
        });
        while (runtime::parked_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runtime::spawn([&] { neighbour_may_end.wait(); });  // its stack is mapped after the first one's
        while (runtime::parked_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        deep_may_go.notify();
        while (!deep_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::_Exit(0);
      },
      ended_by_a_fault, "");
}

namespace {

// The thread a task runs on, read afresh (never kept across a wait).
[[gnu::noinline]] std::thread::id current_thread() {
  asm volatile("" ::: "memory");
  return std::this_thread::get_id();
}

// What the handler's rethrow brings, as text.
std::string rethrown() {
  try {
    throw;
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    return "something else";
  }
}

}  // namespace

TEST(WorkerPool, ATaskThatWaitsInACatchHandlerRethrowsItsOwnExceptionOnAnotherWorker) {
  runtime::Wakeup resume;
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id parked_on;
  std::thread::id resumed_on;
  std::string seen;
  bool done = false;
  runtime::spawn([&] {
    try {
      throw std::runtime_error("the task's own");
    } catch (const std::exception&) {
      {
        std::lock_guard guard(lock);
        parked_on = current_thread();
      }
      resume.wait();
      std::string again = rethrown();
      std::lock_guard guard(lock);
      resumed_on = current_thread();
      seen = std::move(again);
      seen += std::uncaught_exceptions() == 0 ? "" : " (and an uncaught one)";
    }
    std::lock_guard guard(lock);
    done = true;
    changed.notify_all();
  });
  ASSERT_TRUE(within_a_minute([] { return runtime::parked_count() >= 1; }));
  // Workers are held until the one the task parked from is among them: it resumes on another.
  Gate hold;
  std::set<std::thread::id> held;
  const std::size_t most = runtime::worker_count() + 8;
  for (std::size_t spawned = 1; spawned <= most; ++spawned) {
    runtime::spawn([&, job = hold.task()] {
      {
        std::lock_guard guard(lock);
        held.insert(current_thread());
      }
      job();
    });
    ASSERT_TRUE(hold.wait_until([&] { return hold.running == spawned; }));
    std::lock_guard guard(lock);
    if (held.contains(parked_on)) break;
  }
  ASSERT_TRUE(held.contains(parked_on));
  resume.notify();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; }));
  }
  hold.release();
  EXPECT_EQ(seen, "the task's own");
  EXPECT_NE(parked_on, resumed_on);
}

TEST(WorkerPool, TasksWaitingInCatchHandlersOnOneThreadKeepTheirOwnExceptions) {
  constexpr int kTasks = 16;
  std::vector<std::unique_ptr<runtime::Wakeup>> resume;
  for (int i = 0; i < kTasks; ++i) resume.push_back(std::make_unique<runtime::Wakeup>());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen(kTasks);
  int done = 0;
  for (int i = 0; i < kTasks; ++i) {
    runtime::spawn([&, i] {
      try {
        throw std::runtime_error("task " + std::to_string(i));
      } catch (const std::exception& caught) {
        resume[i]->wait();
        std::string again = rethrown() + " / " + caught.what() + " / ";
        try {
          std::rethrow_exception(std::current_exception());
        } catch (const std::exception& current) {
          again += current.what();
        }
        std::lock_guard guard(lock);
        seen[i] = std::move(again);
      }
      std::lock_guard guard(lock);
      ++done;
      changed.notify_all();
    });
    // One at a time, each parked before the next starts: they take turns on the same idle worker.
    ASSERT_TRUE(within_a_minute([&] { return runtime::parked_count() >= static_cast<std::size_t>(i + 1); }));
  }
  for (int i = kTasks - 1; i >= 0; i -= 2) resume[i]->notify();  // in another order than they parked
  for (int i = 0; i < kTasks; i += 2) resume[i]->notify();
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return done == kTasks; }));
  for (int i = 0; i < kTasks; ++i) {
    const std::string own = "task " + std::to_string(i);
    EXPECT_EQ(seen[i], own + " / " + own + " / " + own);
  }
}
