// The shared io_context and its threads.

#include "platform/io_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <thread>

namespace qm_vaviz::io_loop {
namespace {

namespace net = boost::asio;

thread_local bool serving = false;

class Loop {
 public:
  Loop() : work_(net::make_work_guard(io_)) {
    // One per four cores, two to four: what the network of a desktop client
    // keeps busy, and no more threads beside the pool's than it needs.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::clamp<std::size_t>(cores / 4, 2, 4);
    for (std::size_t i = 0; i < threads_; ++i) std::thread([this] { serve(); }).detach();
  }

  net::io_context& io() { return io_; }
  std::size_t threads() const { return threads_; }

 private:
  void serve() {
    serving = true;
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler that throws ends only itself; the thread goes on serving.
      }
    }
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::size_t threads_ = 2;
};

Loop& loop() {
  static auto* instance = new Loop();  // never destroyed: handlers may outlive static destruction
  return *instance;
}

}  // namespace

net::io_context& context() { return loop().io(); }
std::size_t thread_count() { return loop().threads(); }
bool on_loop_thread() { return serving; }

}  // namespace qm_vaviz::io_loop
