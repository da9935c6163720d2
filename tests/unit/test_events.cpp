// Events from any thread reach the sink on the main loop in the order of each
// thread's calls, and before anything that thread posts to the main loop
// after them (a task's answer after its streamed pieces).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "main_loop.hpp"
#include "platform/runtime.hpp"

using namespace qm_vaviz;

TEST(Events, EachThreadsEventsComeInOrderAndBeforeWhatItPostsNext) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3000;
  std::vector<std::pair<std::string, std::string>> seen;  // touched on the main loop only
  events::set_sink([&](const std::string& name, const std::string& payload) { seen.emplace_back(name, payload); });
  events::set_ready(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) events::emit("piece " + std::to_string(t), std::to_string(i));
      runtime::post_main([&seen, t] { seen.emplace_back("answer " + std::to_string(t), ""); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(pump_until([&] { return seen.size() == kThreads * (kEach + 1); }));
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> of_thread;
    for (const auto& [name, payload] : seen) {
      if (name == "piece " + std::to_string(t)) of_thread.push_back(payload);
      if (name == "answer " + std::to_string(t)) of_thread.push_back("answer");
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kEach; ++i) expected.push_back(std::to_string(i));
    expected.push_back("answer");
    EXPECT_EQ(of_thread, expected) << "thread " << t;
  }
  events::set_sink(nullptr);
}
