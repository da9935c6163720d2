// A transfer's callbacks run on the event loop and must never wait; a send
// started from inside one all the same (several levels deep: the nested
// send's own callback starts the next) runs to its end with its own limits,
// and the transfers beside it keep theirs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "silent_peers.hpp"
#include "target_server.hpp"

using namespace qm_vaviz;
using fixtures::SilentPeer;
using http_client::Failure;

namespace {

using Outcome = Result<http_client::Response, Failure>;

// What each level of the chain ended with: a status, or the kind of its failure.
struct Ended {
  std::optional<std::uint16_t> status;
  std::optional<Failure::Kind> failure;
};

Ended ended(const Outcome& outcome) {
  if (outcome) return {outcome->status, std::nullopt};
  return {std::nullopt, outcome.error().kind};
}

// Runs `job` on a thread of its own and gives its result, or none when it has
// not ended within `patience` (a hung loop: the thread and what it holds are
// left behind, so that the test can fail instead of hang).
template <class T>
std::optional<T> within(std::chrono::seconds patience, std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  std::thread([promise, job = std::move(job)] { promise->set_value(job()); }).detach();
  if (future.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

TEST(NestedSends, ASendStartedInsideATransferCallbackEndsAtItsOwnLimitAndStopsNothingElse) {
  // Left behind on purpose when the loop hangs (see `within`).
  auto* target = new fixtures::TargetServer();
  auto* mute = new SilentPeer(SilentPeer::Kind::Mute);
  auto built = http_client::Client::build(http_client::Settings{});
  ASSERT_TRUE(built);
  std::shared_ptr<http_client::Client> client = *built;

  // Level 0 is started from a plain thread; the callback of each level starts
  // the next, and the last waits on a peer that never answers, with a limit.
  constexpr int kDepth = 5;
  const auto chain = [client, target, mute] {
    std::vector<Ended> levels(kDepth + 1);
    std::function<void(int)> send_at = [&](int level) {
      http_client::Request request;
      if (level == kDepth) {
        request.url = mute->url("/");
        request.total_timeout = std::chrono::milliseconds(300);
      } else {
        request.url = target->url("/echo");
      }
      auto started = std::make_shared<bool>(false);
      http_client::Observer observer;
      observer.on_data = [&, level, started](const std::string&) {
        if (level == kDepth || *started) return;
        *started = true;
        send_at(level + 1);
      };
      levels[static_cast<std::size_t>(level)] = ended(client->send(request, observer));
    };
    send_at(0);
    return levels;
  };
  // Beside the chain, sends on their own to the peer that never answers.
  const auto beside = [client, mute] {
    std::vector<Ended> each;
    for (int i = 0; i < 4; ++i) {
      http_client::Request request;
      request.url = mute->url("/beside");
      request.total_timeout = std::chrono::milliseconds(400);
      each.push_back(ended(client->send(request)));
    }
    return each;
  };

  auto beside_ended = std::async(std::launch::async, [beside] { return within<std::vector<Ended>>(std::chrono::seconds(60), beside); });
  const std::optional<std::vector<Ended>> levels = within<std::vector<Ended>>(std::chrono::seconds(60), chain);
  const std::optional<std::vector<Ended>> others = beside_ended.get();

  ASSERT_TRUE(levels) << "the chain of nested sends never ended";
  for (int level = 0; level < kDepth; ++level) {
    EXPECT_EQ((*levels)[static_cast<std::size_t>(level)].status, std::optional<std::uint16_t>(200)) << "level " << level;
  }
  EXPECT_EQ(levels->back().failure, std::optional<Failure::Kind>(Failure::Kind::Timeout));
  ASSERT_TRUE(others) << "the sends beside the chain never ended";
  for (const Ended& one : *others) EXPECT_EQ(one.failure, std::optional<Failure::Kind>(Failure::Kind::Timeout));

  // After the chain, a send of the plain kind still goes through.
  const std::string after = target->url("/echo");
  const std::optional<Ended> later = within<Ended>(std::chrono::seconds(60), [client, after] {
    http_client::Request request;
    request.url = after;
    return ended(client->send(request));
  });
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, std::optional<std::uint16_t>(200));

  delete mute;
  delete target;
}
