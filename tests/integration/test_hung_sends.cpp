// Peers that never finish an answer: a token endpoint that hangs the send,
// connect or token command that asked for it only as long as their own limits
// allow, and thousands of sends hung on such peers hold no thread each and
// keep no later command waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "account/auth.hpp"
#include "account_harness.hpp"
#include "platform/runtime.hpp"
#include "silent_peers.hpp"
#include "target_server.hpp"

using namespace qm_vaviz;
using fixtures::SilentPeer;

namespace {

std::string request(const std::string& fields) { return R"({"request":{)" + fields + "}}"; }

std::string oauth_at(const SilentPeer& peer, const std::string& client) {
  return R"("oauth2":{"token_url":")" + peer.url("/token") + R"(","client_id":")" + client +
         R"(","client_secret":{"credential_id":"oc","field":"secret"}})";
}

// Commands dispatched without waiting, and their answers as they come.
struct Pending {
  std::vector<std::optional<commands::Reply>> replies;
  std::size_t answered() const {
    return static_cast<std::size_t>(std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }));
  }
};

struct Dispatcher {
  AccountHarness& h;
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  void start(const std::string& name, const std::string& args) {
    const std::size_t slot = pending->replies.size();
    pending->replies.emplace_back();
    commands::dispatch(commands::table(), h.shell, name, Json::parse(args),
                       [p = pending, slot](commands::Reply r) { p->replies[slot] = std::move(r); });
  }
};

}  // namespace

// The token call is part of the send and of the connect: their own limits end
// it, with their own time-out texts, whichever way the endpoint hangs.
TEST(SilentTokenEndpoint, TheSendsAndTheConnectsLimitsHoldForTheTokenCall) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("oc", "secret", "s3cret");
  int client = 0;
  for (const SilentPeer::Kind kind : {SilentPeer::Kind::Mute, SilentPeer::Kind::HeadOnly, SilentPeer::Kind::Trickle}) {
    SilentPeer peer(kind);
    for (const int limit : {700, 2000}) {
      const std::string ms = std::to_string(limit);
      EXPECT_EQ(h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + R"(","timeout_ms":)" +
                                             ms + "," + oauth_at(peer, "c" + std::to_string(++client)))),
                "err http error: operation timed out after " + ms + " ms")
          << SilentPeer::name(kind);
      EXPECT_EQ(h.call("vaviz_ws_connect", request(R"("id":"w","url":"ws://127.0.0.1:1/","connect_timeout_ms":)" + ms +
                                                   "," + oauth_at(peer, "c" + std::to_string(++client)))),
                "err http error: WebSocket connect timed out after " + ms + "ms")
          << SilentPeer::name(kind);
    }
  }
}

// On its own, the token command is bounded as every call to another's server
// is: whichever way the endpoint hangs, it ends with the client's time-out.
TEST(SilentTokenEndpoint, TheTokenCommandOnItsOwnEnds) {
  AccountHarness h;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("oc", "secret", "s3cret");
  std::vector<std::unique_ptr<SilentPeer>> peers;
  Dispatcher d{h};
  for (const SilentPeer::Kind kind : SilentPeer::kKinds) {
    peers.push_back(std::make_unique<SilentPeer>(kind));
    d.start("vaviz_oauth_token", R"({"spec":)" + Json::parse("{" + oauth_at(*peers.back(), SilentPeer::name(kind)) + "}")["oauth2"].dump() + "}");
  }
  ASSERT_TRUE(pump_until([&] { return d.pending->answered() == peers.size(); }, std::chrono::seconds(150)))
      << d.pending->answered() << " of " << peers.size() << " answered";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const commands::Reply& reply = *d.pending->replies[i];
    EXPECT_FALSE(reply.ok) << SilentPeer::name(SilentPeer::kKinds[i]);
    EXPECT_EQ(reply.text.rfind("oauth2 error: ", 0), 0u) << reply.text;
    // curl's own texts: "... timed out after ..." for the exchange, "Timeout was reached" for the connect.
    EXPECT_TRUE(reply.text.find("imed out") != std::string::npos || reply.text.find("Timeout was reached") != std::string::npos)
        << reply.text;
  }
}

// Sends hung on peers that never finish, by the thousand: the threads stay
// few, a later send to a live target is answered and a limited one ends with
// its own time-out while the hung ones still hang; they all end with their peers.
TEST(HungSends, HoldNoThreadEachAndKeepNoLaterSendWaiting) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  for (const std::size_t count : {50u, 500u, 2000u}) {
    std::vector<std::unique_ptr<SilentPeer>> peers;
    for (const SilentPeer::Kind kind : {SilentPeer::Kind::Mute, SilentPeer::Kind::HeadOnly, SilentPeer::Kind::Trickle}) {
      peers.push_back(std::make_unique<SilentPeer>(kind));
    }
    const std::size_t threads_before = fixtures::thread_count();
    const std::size_t parked_before = runtime::parked_count();
    Dispatcher d{h};
    for (std::size_t i = 0; i < count; ++i) {
      d.start("vaviz_send", request(R"("method":"GET","url":")" + peers[i % peers.size()]->url("/hang") + "\""));
    }
    ASSERT_TRUE(pump_until([&] { return runtime::parked_count() >= parked_before + count; }, std::chrono::seconds(120)))
        << count << ": " << runtime::parked_count() - parked_before << " parked, " << d.pending->answered() << " answered";
    EXPECT_LT(fixtures::thread_count(), threads_before + runtime::worker_cap() + 16) << count << " hung sends";

    const std::string live = h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""));
    EXPECT_EQ(live.substr(0, 3), "ok ") << count << ": " << live;
    const std::string limited =
        h.call("vaviz_send", request(R"("method":"GET","url":")" + peers[0]->url("/hang") + R"(","timeout_ms":1500)"));
    EXPECT_EQ(limited.rfind("err http error: ", 0), 0u) << limited;
    EXPECT_NE(limited.find("imed out after 1"), std::string::npos) << limited;
    EXPECT_EQ(d.pending->answered(), 0u) << "the hung sends were still hung while the others were answered";

    for (auto& peer : peers) peer->stop();  // the hung sends end with their peers
    EXPECT_TRUE(pump_until([&] { return d.pending->answered() == count; }, std::chrono::seconds(120)))
        << d.pending->answered() << " of " << count;
  }
}

// Commands at the same time share the session's reads, each from a read that
// began after it was issued: a burst costs a few reads, not one each, and a
// command issued after a sign-out sees it though reads of the burst are under way.
TEST(SessionReads, ABurstSharesFreshReads) {
  AccountHarness h;
  fixtures::TargetServer target;
  for (const std::size_t count : {20u, 300u}) {
    ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
    const std::size_t reads_before = auth::session_reads_begun();
    Dispatcher d{h};
    for (std::size_t i = 0; i < count; ++i) {
      d.start("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""));
    }
    h.call("vaviz_logout");
    const std::string after = h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""));
    EXPECT_EQ(after, "err session_expired: you are not signed in to Plorvex") << count;
    ASSERT_TRUE(pump_until([&] { return d.pending->answered() == count; }, std::chrono::seconds(120)));
    const std::size_t reads = auth::session_reads_begun() - reads_before;
    EXPECT_LT(reads, count / 4 + 8) << count << " commands made " << reads << " reads";
    // Those issued before the sign-out saw the session or its absence; a read
    // that found the entry as it was being deleted tells the store's own text.
    for (const auto& reply : d.pending->replies) {
      EXPECT_TRUE(reply->ok || reply->text == "session_expired: you are not signed in to Plorvex" ||
                  reply->text == "store error: the secret store is locked")
          << reply->text;
    }
  }
}
