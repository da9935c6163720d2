#include "platform/runtime.hpp"

#include <glib.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm_vaviz::runtime {
namespace {

constexpr auto kIdleRetirement = std::chrono::seconds(30);
// A task busy this long counts as waiting (on a server, a peer, a user), not
// as work: it no longer holds one of the cap's places.
constexpr auto kStalled = std::chrono::seconds(2);
// Threads the pool never goes beyond, however many tasks wait: far more hung
// calls than a user makes; what the system refuses before leaves tasks queued.
constexpr std::size_t kMostThreads = 4096;

using Clock = std::chrono::steady_clock;

// What the worker of this thread runs: its id and when its task was issued.
struct CurrentTask {
  bool in_task = false;
  std::uint64_t worker = 0;
  Clock::time_point issued;
  int waiting_depth = 0;  // Waiting scopes open on this thread
};
thread_local CurrentTask current;

struct Queued {
  Job job;
  Clock::time_point issued;
};

// A pool that grows while every worker is busy, up to the cap of workers
// doing work; beyond it tasks wait in the queue (first in, first out) for the
// next worker to come free. A worker whose task waits (a Waiting scope) or has
// run for kStalled gives up its place under the cap, so tasks that wait on the
// network (a transfer with no time-out, a hung server) never keep other tasks
// from starting; a waiting task costs a thread, not a place.
class ElasticPool {
 public:
  void submit(Job job) {
    std::unique_lock guard(mutex_);
    queue_.push_back({std::move(job), Clock::now()});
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

  // Busy workers whose task is not yet stalled, and workers about to take a task.
  std::size_t working() const {
    const auto now = Clock::now();
    std::size_t count = starting_;
    for (const auto& [worker, task] : busy_) {
      if (!task.waiting && now - task.since < kStalled) ++count;
    }
    return count;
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

  void work(std::uint64_t id) {
    std::unique_lock guard(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      const bool got = ready_.wait_for(guard, kIdleRetirement, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) break;
      Queued task = std::move(queue_.front());
      queue_.pop_front();
      busy_[id] = Busy{Clock::now(), false};
      guard.unlock();
      current = {true, id, task.issued};
      task.job();
      task.job = nullptr;  // what the task held goes before the worker waits again
      current = {};
      guard.lock();
      busy_.erase(id);
    }
    --workers_;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable watch_clock_;
  struct Busy {
    Clock::time_point since;  // when its task started
    bool waiting = false;     // inside a Waiting scope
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

void spawn(Job job) { pool().submit(std::move(job)); }

Clock::time_point issued_at() { return current.in_task ? current.issued : Clock::now(); }

Waiting::Waiting() {
  if (!current.in_task) return;
  marked_ = true;
  if (current.waiting_depth++ == 0) pool().set_waiting(current.worker, true);
}

Waiting::~Waiting() {
  if (marked_ && --current.waiting_depth == 0) pool().set_waiting(current.worker, false);
}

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
  owned.release();  // the thread owns it now
  return true;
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

std::size_t worker_cap() {
  static const std::size_t cap = std::max<std::size_t>(kLeastWorkerCap, 4 * std::thread::hardware_concurrency());
  return cap;
}

}  // namespace qm_vaviz::runtime
