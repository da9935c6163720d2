#include "platform/runtime.hpp"

#include <glib.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm_vaviz::runtime {
namespace {

constexpr auto kIdleRetirement = std::chrono::seconds(30);

// A pool that grows while every worker is busy, up to the cap; beyond it tasks
// wait in the queue (first in, first out) for the next worker to come free.
class ElasticPool {
 public:
  void submit(Job job) {
    std::unique_lock guard(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && workers_ < worker_cap()) start_worker();
    ready_.notify_one();
  }

  std::size_t workers() {
    std::unique_lock guard(mutex_);
    return workers_;
  }

 private:
  // Called under the lock. A thread the system refuses leaves the task queued for the running workers.
  void start_worker() {
    try {
      std::thread([this] { work(); }).detach();
      ++workers_;
    } catch (const std::system_error&) {
    }
  }

  void work() {
    std::unique_lock guard(mutex_);
    for (;;) {
      ++idle_;
      const bool got = ready_.wait_for(guard, kIdleRetirement, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      job();
      guard.lock();
    }
    --workers_;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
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

std::size_t worker_count() { return pool().workers(); }

std::size_t worker_cap() {
  static const std::size_t cap = std::max<std::size_t>(kLeastWorkerCap, 4 * std::thread::hardware_concurrency());
  return cap;
}

}  // namespace qm_vaviz::runtime
