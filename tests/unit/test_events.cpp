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

TEST(Events, AProducersShareIsGivenBackOnlyWhenThePageHasTakenTheEvent) {
  // Room for one event of 60 bytes, not for two.
  const std::size_t one = events::Backlog::share_of(1, 60);
  auto backlog = events::Backlog::make(one + one / 2);
  const AppHandle app = AppHandle::page();
  std::vector<events::Held> kept;  // a sink that hands its events on and learns later that they arrived
  std::vector<std::string> seen;
  events::set_sink([&](const std::string&, const std::string& payload) {
    seen.push_back(payload);
    kept.push_back(events::take_delivery());
  });
  events::set_ready(false);  // the page is loading: events wait
  bool room = false;
  app.emit_within("e", std::string(60, 'a'), backlog);
  EXPECT_FALSE(backlog->full());
  app.emit_within("e", std::string(60, 'b'), backlog);
  EXPECT_TRUE(backlog->full()) << "one event beyond the limit, then full";
  backlog->on_room([&] { room = true; });
  EXPECT_FALSE(room);
  events::set_ready(true);
  EXPECT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_TRUE(backlog->full()) << "the sink has them, the page not yet";
  kept.clear();  // the page ran them
  EXPECT_TRUE(room);
  EXPECT_EQ(backlog->waiting(), 0u);

  // A sink that takes nothing gives the share back as it returns.
  events::set_sink([&](const std::string& name, const std::string&) { seen.push_back(name); });
  app.emit_within("f", std::string(400, 'c'), backlog);
  EXPECT_TRUE(backlog->full());
  EXPECT_TRUE(pump_until([&] { return seen.size() == 3; }));
  EXPECT_FALSE(backlog->full());
  // A producer that must not wait is called back once there is room, and only when it had none.
  app.emit_within("g", std::string(400, 'd'), backlog);
  bool called = false;
  EXPECT_TRUE(backlog->full_then([&] { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(pump_until([&] { return seen.size() == 4; }));
  EXPECT_TRUE(called);
  EXPECT_FALSE(backlog->full_then([] { ADD_FAILURE() << "called back though there was room"; }));
  events::set_sink(nullptr);
}
