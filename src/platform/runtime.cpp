#include "platform/runtime.hpp"

#include <cxxabi.h>
#include <glib.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define QM_VAVIZ_ASAN 1
#endif

namespace qm_vaviz::runtime {
namespace {

constexpr auto kIdleRetirement = std::chrono::seconds(30);
// A task busy this long counts as waiting (on a server, a peer, a user), not
// as work: it no longer holds one of the cap's places.
constexpr auto kStalled = std::chrono::seconds(2);
// Threads the pool never goes beyond, however many tasks block theirs: far
// more than a user makes; what the system refuses before leaves tasks queued.
constexpr std::size_t kMostThreads = 4096;
// A task's own stack: room reserved, pages touched only as it grows, and a
// region below it that no one may touch, so an overflow faults instead of
// writing over the neighbour. Our code is built with stack clash protection
// (a frame larger than a page touches each page as it grows); the guard is
// larger than any frame a library built without it is likely to make at
// once. Stacks of ended tasks are kept for reuse.
constexpr std::size_t kStackSize = kTaskStackSize;
constexpr std::size_t kGuardSize = std::size_t{256} << 10;
constexpr std::size_t kKeptStacks = 64;

using Clock = std::chrono::steady_clock;

// The Itanium C++ ABI's per-thread exception record (__cxa_eh_globals): the
// chain of exceptions being handled and the count of those thrown and not yet caught.
struct CaughtExceptions {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

CaughtExceptions& thread_exceptions() {
  return *reinterpret_cast<CaughtExceptions*>(abi::__cxa_get_globals());
}

// The worker's record goes aside and the task's comes in; the reverse when it is out again.
void swap_exceptions(CaughtExceptions& task) { std::swap(thread_exceptions(), task); }

// AddressSanitizer is told of every switch between stacks, so that it knows
// which stack runs (no false reports of a task's frames, no lost ones).
void switching_to(void** fake_stack, const void* bottom, std::size_t size) {
#if defined(QM_VAVIZ_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

void switched(void* fake_stack, const void** from, std::size_t* from_size) {
#if defined(QM_VAVIZ_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, from, from_size);
#else
  (void)fake_stack, (void)from, (void)from_size;
#endif
}

// A task: its job, its own stack and context, and what belongs to it wherever it runs.
struct Fiber {
  Job job;
  Failed failed;
  Clock::time_point issued;
  int waiting_depth = 0;  // Waiting scopes open in this task
  std::optional<Clock::time_point> deadline;
  ucontext_t context{};
  void* stack = nullptr;
  bool finished = false;
  Wakeup* parking = nullptr;  // set while the task switches out to park on it
  // The C++ runtime's per-thread record of the exceptions being handled: the
  // task's own while it is switched out, so that a task parked in a catch
  // handler rethrows its own exception wherever it resumes.
  CaughtExceptions caught{};
#if defined(QM_VAVIZ_ASAN)
  void* fake_stack = nullptr;           // AddressSanitizer's record of the task's frames while it is out
  const void* worker_stack = nullptr;   // the stack of the worker it runs on, to switch back to
  std::size_t worker_stack_size = 0;
#endif
};

// In the task, once it runs on a worker's stack's behalf: from here on it is the task's stack that runs.
void task_switched_in(Fiber& fiber) {
#if defined(QM_VAVIZ_ASAN)
  switched(fiber.fake_stack, &fiber.worker_stack, &fiber.worker_stack_size);
#else
  (void)fiber;
#endif
}

// In the task, just before it switches back to its worker (for good when it is `ending`).
void task_switching_out(Fiber& fiber, bool ending) {
#if defined(QM_VAVIZ_ASAN)
  switching_to(ending ? nullptr : &fiber.fake_stack, fiber.worker_stack, fiber.worker_stack_size);
#else
  (void)fiber, (void)ending;
#endif
}

// What runs on this thread: the task (none on a plain thread), the worker's
// own context to which a task switches back, and the worker's id. Code that
// runs in a task reads these only through the functions below, never twice
// in one frame across a switch (the task may have moved to another thread).
thread_local Fiber* running = nullptr;
thread_local ucontext_t scheduler{};
thread_local std::uint64_t worker_id = 0;
thread_local std::optional<Clock::time_point> thread_deadline;

[[gnu::noinline]] Fiber* running_fiber() {
  asm volatile("" ::: "memory");
  return running;
}
[[gnu::noinline]] ucontext_t* scheduler_context() {
  asm volatile("" ::: "memory");
  return &scheduler;
}
[[gnu::noinline]] std::uint64_t this_worker() {
  asm volatile("" ::: "memory");
  return worker_id;
}
[[gnu::noinline]] std::optional<Clock::time_point>& thread_call_deadline() {
  asm volatile("" ::: "memory");
  return thread_deadline;
}

class Stacks {
 public:
  void* take() {
    {
      std::lock_guard guard(mutex_);
      if (!kept_.empty()) {
        void* stack = kept_.back();
        kept_.pop_back();
        return stack;
      }
    }
    // The guard is mapped as such, so no other mapping can be placed there.
    void* area = mmap(nullptr, kGuardSize + kStackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    char* stack = static_cast<char*>(area) + kGuardSize;
    if (mprotect(stack, kStackSize, PROT_READ | PROT_WRITE) != 0) {
      munmap(area, kGuardSize + kStackSize);
      return nullptr;
    }
    return stack;
  }
  void give_back(void* stack) {
    {
      std::lock_guard guard(mutex_);
      if (kept_.size() < kKeptStacks) {
        kept_.push_back(stack);
        return;
      }
    }
    munmap(static_cast<char*>(stack) - kGuardSize, kGuardSize + kStackSize);
  }

 private:
  std::mutex mutex_;
  std::vector<void*> kept_;
};

Stacks& stacks() {
  static auto* instance = new Stacks();  // never destroyed: detached workers may outlive static destruction
  return *instance;
}

// Runs `job`; an exception that leaves it goes to `failed`. Nothing leaves
// here: an exception out of a task would end the program.
void run_job(const Job& job, const Failed& failed) {
  try {
    job();
  } catch (...) {
    if (!failed) return;
    try {
      failed(std::current_exception());
    } catch (...) {
    }
  }
}

// Runs the task's job and drops what it held, before the worker takes the next.
void finish(Fiber& fiber) {
  run_job(fiber.job, fiber.failed);
  fiber.job = nullptr;
  fiber.failed = nullptr;
  fiber.finished = true;
}

// The first frame of every task's stack. It ends by switching to the context
// of whichever worker runs it then.
void fiber_main() {
  Fiber* self = running_fiber();
  task_switched_in(*self);
  finish(*self);
  task_switching_out(*self, true);
  setcontext(scheduler_context());
}

std::unique_ptr<Fiber> make_fiber(Job job, Failed failed, Clock::time_point issued) {
  auto fiber = std::make_unique<Fiber>();
  fiber->job = std::move(job);
  fiber->failed = std::move(failed);
  fiber->issued = issued;
  fiber->stack = stacks().take();
#if defined(QM_VAVIZ_ASAN)
  // A kept stack may still be marked with the frames of the task that ended on it.
  if (fiber->stack != nullptr) __asan_unpoison_memory_region(fiber->stack, kStackSize);
#endif
  if (fiber->stack == nullptr || getcontext(&fiber->context) != 0) return fiber;  // runs on the worker's stack instead
  fiber->context.uc_stack.ss_sp = fiber->stack;
  fiber->context.uc_stack.ss_size = kStackSize;
  fiber->context.uc_link = nullptr;
  makecontext(&fiber->context, &fiber_main, 0);
  return fiber;
}

std::atomic<std::size_t> parked_tasks{0};

struct Queued {
  Job job;
  Failed failed;
  Clock::time_point issued;
  Fiber* resumed = nullptr;  // a parked task whose wakeup came
};

// A pool that grows while every worker is busy, up to the cap of workers
// doing work; beyond it tasks wait in the queue (first in, first out) for the
// next worker to come free. Tasks whose wakeup came go before new ones. A
// worker whose task blocks in a Waiting scope or has run for kStalled gives up
// its place under the cap; a task parked on a Wakeup holds no worker at all.
class ElasticPool {
 public:
  void submit(Job job, Failed failed) {
    std::unique_lock guard(mutex_);
    queue_.push_back({std::move(job), std::move(failed), Clock::now(), nullptr});
    grow();
    ready_.notify_one();
  }

  void resume(Fiber* fiber) {
    std::unique_lock guard(mutex_);
    queue_.push_front({nullptr, nullptr, fiber->issued, fiber});
    grow();
    ready_.notify_one();
  }

  // The worker's task waits, or works again.
  void set_waiting(std::uint64_t worker, bool waiting) {
    std::unique_lock guard(mutex_);
    const auto busy = busy_.find(worker);
    if (busy == busy_.end()) return;
    busy->second.waiting = waiting;
    if (waiting) grow_now();
  }

  std::size_t workers() {
    std::unique_lock guard(mutex_);
    return workers_;
  }

 private:
  // Called under the lock: starts workers for the queued tasks no idle worker will take.
  void grow() {
    grow_now();
    if (idle_ + starting_ < queue_.size()) watch();
  }

  // Busy workers whose task is not waiting, and workers about to take a task.
  // A task that has run for kStalled counts as waiting only while its thread
  // sleeps in the kernel: one that computes keeps its place.
  std::size_t working() const {
    const auto now = Clock::now();
    std::size_t count = starting_;
    for (const auto& [worker, task] : busy_) {
      if (!task.waiting && (now - task.since < kStalled || on_processor(task.thread))) ++count;
    }
    return count;
  }

  // Whether the thread runs or waits for a processor (state R), as opposed to
  // sleeping in a call that blocks.
  static bool on_processor(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'R';
  }

  // Called under the lock. A thread the system refuses leaves the task queued for the running workers.
  bool start_worker() {
    try {
      const std::uint64_t id = next_id_++;
      std::thread([this, id] { work(id); }).detach();
      ++workers_;
      ++starting_;
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Called under the lock while tasks wait behind busy workers: a watcher
  // looks again as the busy tasks grow stalled, until the queue is empty.
  void watch() {
    if (watching_) return;
    try {
      std::thread([this] {
        std::unique_lock guard(mutex_);
        while (!queue_.empty()) {
          watch_clock_.wait_for(guard, kStalled / 4);  // nobody notifies it: it only times out
          grow_now();
        }
        watching_ = false;
      }).detach();
      watching_ = true;
    } catch (const std::system_error&) {
    }
  }

  void grow_now() {
    while (idle_ + starting_ < queue_.size() && workers_ < kMostThreads && working() < worker_cap()) {
      if (!start_worker()) return;
    }
  }

  // Runs the task on this thread until it ends or parks.
  static void run(Fiber* fiber);

  void work(std::uint64_t id) {
    worker_id = id;
    const pid_t thread = ::gettid();
    std::unique_lock guard(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      const bool got = ready_.wait_for(guard, kIdleRetirement, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) break;
      Queued task = std::move(queue_.front());
      queue_.pop_front();
      Fiber* fiber = task.resumed;
      busy_[id] = Busy{Clock::now(), fiber != nullptr && fiber->waiting_depth > 0, thread};
      guard.unlock();
      if (fiber == nullptr) fiber = make_fiber(std::move(task.job), std::move(task.failed), task.issued).release();
      run(fiber);
      guard.lock();
      busy_.erase(id);
    }
    --workers_;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable watch_clock_;
  struct Busy {
    Clock::time_point since;  // when its task started or resumed here
    bool waiting = false;     // inside a Waiting scope
    pid_t thread = 0;         // the worker's thread, as the kernel knows it
  };
  std::deque<Queued> queue_;
  std::map<std::uint64_t, Busy> busy_;  // worker -> its task
  std::uint64_t next_id_ = 0;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  // started, not yet waiting for a task
  bool watching_ = false;
};

ElasticPool& pool() {
  // Never destroyed: detached workers may outlive static destruction.
  static auto* instance = new ElasticPool();
  return *instance;
}

gboolean run_posted(gpointer data) {
  auto* job = static_cast<Job*>(data);
  (*job)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

namespace {

// The time-outs of tasks' timed waits: one thread, started with the first,
// notifies each wakeup when its moment comes; it never ends.
class Alarms {
 public:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  // Notifies `wakeup` at `when`; nothing when no thread could be started.
  std::optional<Key> arm(Clock::time_point when, Wakeup* wakeup) {
    std::lock_guard guard(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        return std::nullopt;
      }
    }
    const Key key{when, next_++};
    due_.emplace(key, wakeup);
    if (due_.begin()->first == key) changed_.notify_one();
    return key;
  }

  // Once it returns, the alarm never touches its wakeup.
  void disarm(const Key& key) {
    std::lock_guard guard(mutex_);
    due_.erase(key);
  }

 private:
  void run() {
    std::unique_lock guard(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(guard);
        continue;
      }
      const auto first = due_.begin();
      // A copy: while the wait lets go of the lock a disarm may erase the entry,
      // and the wait reads its deadline again when it wakes.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        changed_.wait_until(guard, when);
        continue;
      }
      Wakeup* wakeup = first->second;
      due_.erase(first);
      wakeup->notify();  // under the lock, so a disarm waits until it is done
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Wakeup*> due_;
  std::uint64_t next_ = 0;
  bool started_ = false;
};

Alarms& alarms() {
  static auto* instance = new Alarms();  // never destroyed: its thread never ends
  return *instance;
}

}  // namespace

// Completes a task's parking once it has switched out, on the worker it left:
// from here a notify may resume it. A notify that came meanwhile resumes it at once.
struct Wakeup::Parked {
  static void settle(Wakeup& wakeup, Fiber* fiber) {
    wakeup.parked_.store(fiber);
    ++parked_tasks;
    int idle = kIdle;
    // Once parked, the wakeup may be gone at any moment: its task may already run again.
    if (wakeup.state_.compare_exchange_strong(idle, kParked)) return;
    --parked_tasks;
    pool().resume(fiber);
  }
};

void ElasticPool::run(Fiber* fiber) {
  running = fiber;
  if (fiber->stack == nullptr) {  // no stack of its own could be made: it runs here, parking nowhere
    finish(*fiber);
  } else {
    void* worker_frames = nullptr;
    swap_exceptions(fiber->caught);
    switching_to(&worker_frames, fiber->stack, kStackSize);
    swapcontext(&scheduler, &fiber->context);
    switched(worker_frames, nullptr, nullptr);
    swap_exceptions(fiber->caught);
  }
  running = nullptr;
  if (fiber->finished) {
    if (fiber->stack != nullptr) stacks().give_back(fiber->stack);
    delete fiber;
    return;
  }
  if (Wakeup* wakeup = std::exchange(fiber->parking, nullptr)) Wakeup::Parked::settle(*wakeup, fiber);
}

namespace {

// Switches the running task out to its worker; it comes back here once resumed, perhaps on another worker.
void park(Fiber& self) {
  task_switching_out(self, false);
  swapcontext(&self.context, scheduler_context());
  task_switched_in(self);
}

}  // namespace

void Wakeup::wait() {
  for (;;) {
    Fiber* self = running_fiber();
    {
      std::unique_lock guard(mutex_);  // a notify is never under way when this returns
      int notified = kNotified;
      if (state_.compare_exchange_strong(notified, kIdle)) return;
      if (self == nullptr || self->stack == nullptr) {
        const Waiting waiting;
        woken_.wait(guard);
        continue;
      }
    }
    self->parking = this;
    park(*self);
    // Resumed, perhaps on another thread: nothing read before the switch is used again.
  }
}

bool Wakeup::wait_until(Clock::time_point deadline) {
  // Armed before the wakeup's lock is taken: the alarm notifies under its own.
  std::optional<Alarms::Key> alarm;
  if (const Fiber* self = running_fiber(); self != nullptr && self->stack != nullptr && Clock::now() < deadline) {
    alarm = alarms().arm(deadline, this);
  }
  bool woken = false;
  for (;;) {
    Fiber* self = running_fiber();
    {
      std::unique_lock guard(mutex_);
      int notified = kNotified;
      if (state_.compare_exchange_strong(notified, kIdle)) {
        woken = Clock::now() < deadline;
        break;
      }
      if (Clock::now() >= deadline) break;
      if (!alarm) {  // a plain thread, or no alarm could be armed: the thread waits
        const Waiting waiting;
        woken_.wait_until(guard, deadline);
        continue;
      }
    }
    self->parking = this;
    park(*self);
  }
  if (alarm) alarms().disarm(*alarm);
  return woken;
}

void Wakeup::notify() {
  void* parked = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (state_.exchange(kNotified) == kParked) {
      parked = parked_.load();
    } else {
      woken_.notify_all();
    }
  }
  if (parked != nullptr) {
    --parked_tasks;
    pool().resume(static_cast<Fiber*>(parked));
  }
}

void spawn(Job job, Failed failed) { pool().submit(std::move(job), std::move(failed)); }

Clock::time_point issued_at() {
  const Fiber* self = running_fiber();
  return self != nullptr ? self->issued : Clock::now();
}

std::optional<Clock::time_point>& call_deadline() {
  Fiber* self = running_fiber();
  return self != nullptr ? self->deadline : thread_call_deadline();
}

Waiting::Waiting() {
  Fiber* self = running_fiber();
  if (self == nullptr) return;
  marked_ = true;
  if (self->waiting_depth++ == 0) pool().set_waiting(this_worker(), true);
}

Waiting::~Waiting() {
  if (!marked_) return;
  Fiber* self = running_fiber();  // the task may be on another worker than when the scope began
  if (--self->waiting_depth == 0) pool().set_waiting(this_worker(), false);
}

namespace {
std::atomic<std::size_t> detached_threads{0};
}  // namespace

std::size_t detached_started() { return detached_threads.load(); }

bool start_detached(Job job, std::size_t stack_size) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
  auto owned = std::make_unique<Job>(std::move(job));
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        std::unique_ptr<Job> mine(static_cast<Job*>(data));
        try {
          (*mine)();
        } catch (...) {
          // Nothing may leave a thread: an exception here would end the program.
        }
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  ++detached_threads;
  owned.release();  // the thread owns it now
  return true;
}

void Sequence::spawn(Job job, Failed failed) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_.push_back({std::move(job), std::move(failed)});
    ++handed_in_;
    if (draining_) return;
    draining_ = true;
  }
  runtime::spawn([this] { drain(); });
}

void Sequence::drain() {
  for (;;) {
    Queued next;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (waiting_.empty()) {
        draining_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    run_job(next.job, next.failed);
    next = {};  // what the job held goes before the jobs behind it start
    ended_one();
  }
}

void Sequence::after(Job job, Failed failed) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_ < handed_in_) {
      behind_.push_back({handed_in_, {std::move(job), std::move(failed)}});
      return;
    }
  }
  runtime::spawn(std::move(job), std::move(failed));
}

// One more job of the sequence has ended: the jobs that waited for it start.
void Sequence::ended_one() {
  std::vector<Queued> released;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++ended_;
    while (!behind_.empty() && behind_.front().once_ended <= ended_) {
      released.push_back(std::move(behind_.front().queued));
      behind_.pop_front();
    }
  }
  for (Queued& queued : released) runtime::spawn(std::move(queued.job), std::move(queued.failed));
}

void post_main(Job job) {
  // An idle source at default priority keeps the order of the calls.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new Job(std::move(job)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void post_main_after(unsigned delay_ms, Job job) {
  GSource* source = g_timeout_source_new(delay_ms);
  g_source_set_callback(source, run_posted, new Job(std::move(job)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::size_t worker_count() { return pool().workers(); }

std::size_t parked_count() { return parked_tasks.load(); }

std::size_t worker_cap() {
  static const std::size_t cap = std::max<std::size_t>(kLeastWorkerCap, 4 * std::thread::hardware_concurrency());
  return cap;
}

}  // namespace qm_vaviz::runtime
