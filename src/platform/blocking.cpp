#include "platform/blocking.hpp"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace qm_vaviz::blocking {
namespace {

class Pool {
 public:
  void post(runtime::Job job) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(job));
    // A thread more only while every one started is busy, up to the fixed number.
    if (idle_ < queue_.size() && started_ < kThreads) start_one();
    ready_.notify_one();
  }

  std::size_t started() {
    std::lock_guard guard(mutex_);
    return started_;
  }

 private:
  // Under the lock. A thread the system refuses leaves the job for the threads that run.
  void start_one() {
    try {
      std::thread([this] { work(); }).detach();
      ++started_;
    } catch (const std::system_error&) {
    }
  }

  void work() {
    std::unique_lock guard(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(guard, [this] { return !queue_.empty(); });
      --idle_;
      runtime::Job job = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      try {
        job();
      } catch (...) {
      }
      job = nullptr;
      guard.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<runtime::Job> queue_;
  std::size_t started_ = 0;
  std::size_t idle_ = 0;
};

Pool& pool() {
  static auto* instance = new Pool();  // never destroyed: its threads never end
  return *instance;
}

}  // namespace

void post(runtime::Job job) { pool().post(std::move(job)); }

std::size_t threads_started() { return pool().started(); }

}  // namespace qm_vaviz::blocking
