// Peers that never finish an answer: a token endpoint that hangs the send,
// connect or token command that asked for it only as long as their own limits
// allow, and thousands of sends, streamed sends and connects hung on such
// peers hold no thread each and keep no later command waiting. A Secret
// Service that does not answer holds a command with a limit only as long as
// its limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "account/auth.hpp"
#include "account_harness.hpp"
#include "core/app_info.hpp"
#include "fixtures/holding_page.hpp"
#include "http/http_engine.hpp"
#include "paused_keyring.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "platform/secret_service.hpp"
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

using Clock = std::chrono::steady_clock;

// Commands dispatched without waiting, and their answers as they come.
struct Pending {
  std::vector<std::optional<commands::Reply>> replies;
  std::vector<Clock::time_point> issued, answered_at;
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
    pending->issued.push_back(Clock::now());
    pending->answered_at.emplace_back();
    commands::dispatch(commands::table(), h.shell, name, Json::parse(args), [p = pending, slot](commands::Reply r) {
      p->replies[slot] = std::move(r);
      p->answered_at[slot] = Clock::now();
    });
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
    // Those issued before the sign-out saw the session or its absence, also
    // a read that found the entry as it was being deleted.
    for (const auto& reply : d.pending->replies) {
      EXPECT_TRUE(reply->ok || reply->text == "session_expired: you are not signed in to Plorvex") << reply->text;
    }
  }
}

// Commands one after another each read the session afresh, and each read
// costs the Secret Service one call (the secret of the item found before, by
// its path) on the one reader thread of the base, which stays for the next:
// no thread started per command, no search per read.
TEST(SessionReads, CommandsOneAfterAnotherShareOneReaderAndAskOnceEach) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string send = request(R"("method":"GET","url":")" + target.url("/echo") + "\"");
  ASSERT_EQ(h.call("vaviz_send", send).substr(0, 3), "ok ");  // the client made, the item found once
  constexpr std::size_t kSends = 30;
  const std::size_t threads_before = runtime::detached_started();
  const std::size_t reads_before = auth::session_reads_begun();
  const std::size_t calls_before = secret_service::calls_made();
  for (std::size_t i = 0; i < kSends; ++i) ASSERT_EQ(h.call("vaviz_send", send).substr(0, 3), "ok ") << i;
  EXPECT_EQ(auth::session_reads_begun() - reads_before, kSends) << "each send read the session afresh";
  EXPECT_LE(runtime::detached_started() - threads_before, 1u) << kSends << " sends one after another";
  EXPECT_LE(secret_service::calls_made() - calls_before, kSends + 2) << kSends << " reads";
}

namespace {

// Runs secret-tool, another client of the same Secret Service, with `input` on its standard input.
int secret_tool(const std::string& arguments, const std::string& input = "") {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "qm-vaviz-secret-tool-input";
  std::ofstream(file) << input;
  const int status = std::system(("secret-tool " + arguments + " < '" + file.string() + "'").c_str());
  std::filesystem::remove(file);
  return status;
}

}  // namespace

// The item a read found before is asked first, but what another program does
// to the entry meanwhile is seen by the next command: a removal signs this
// program out, the entry stored again (a new item) signs it in again.
TEST(SessionReads, SeeTheEntryAsAnotherProgramLeftIt) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string send = request(R"("method":"GET","url":")" + target.url("/echo") + "\"");
  ASSERT_EQ(h.call("vaviz_send", send).substr(0, 3), "ok ");
  const auto stored = secret_service::lookup(app_info::kAppId, h.server.base());
  ASSERT_TRUE(stored && stored->has_value());
  const std::string attributes = std::string("service ") + app_info::kAppId + " username '" + h.server.base() + "'";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(secret_tool("clear " + attributes), 0);
    EXPECT_EQ(h.call("vaviz_send", send), "err session_expired: you are not signed in to Plorvex") << round;
    ASSERT_EQ(secret_tool("store --label=again " + attributes + " target default", std::string((*stored)->view())), 0);
    EXPECT_EQ(h.call("vaviz_send", send).substr(0, 3), "ok ") << round;
  }
}

// Connects dialling peers that never answer the handshake, by the thousand:
// each waits without a thread of its own, a send beside them is answered, and
// each ends at its own limit with its own time-out text.
TEST(HungConnects, HoldNoThreadEachAndEachEndsWithItsOwnText) {
  process::raise_descriptor_limit();
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  for (const std::size_t count : {50u, 500u, 2000u}) {
    constexpr SilentPeer::Kind kinds[] = {SilentPeer::Kind::Mute, SilentPeer::Kind::Trickle, SilentPeer::Kind::Backlog};
    std::vector<std::unique_ptr<SilentPeer>> peers;
    for (const SilentPeer::Kind kind : kinds) peers.push_back(std::make_unique<SilentPeer>(kind));
    const std::size_t threads_before = fixtures::thread_count();
    const std::size_t parked_before = runtime::parked_count();
    Dispatcher d{h};
    std::vector<std::string> limits;
    for (std::size_t i = 0; i < count; ++i) {
      limits.push_back(std::to_string(10000 + (i % 4) * 250));
      const std::string url = "ws://127.0.0.1:" + std::to_string(peers[i % peers.size()]->port()) + "/";
      d.start("vaviz_ws_connect", request(R"("id":"hung-)" + std::to_string(i) + R"(","url":")" + url +
                                          R"(","connect_timeout_ms":)" + limits.back()));
    }
    ASSERT_TRUE(pump_until([&] { return runtime::parked_count() >= parked_before + count; }, std::chrono::seconds(60)))
        << count << ": " << runtime::parked_count() - parked_before << " parked, " << d.pending->answered() << " answered";
    EXPECT_LT(fixtures::thread_count(), threads_before + runtime::worker_cap() + 16) << count << " hung connects";

    const std::string live = h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""));
    EXPECT_EQ(live.substr(0, 3), "ok ") << count << ": " << live;
    EXPECT_EQ(d.pending->answered(), 0u) << "the hung connects were still dialling while the send was answered";

    ASSERT_TRUE(pump_until([&] { return d.pending->answered() == count; }, std::chrono::seconds(120)))
        << d.pending->answered() << " of " << count;
    for (std::size_t i = 0; i < count; ++i) {
      const commands::Reply& reply = *d.pending->replies[i];
      EXPECT_EQ(reply.text, "http error: WebSocket connect timed out after " + limits[i] + "ms")
          << count << ", " << SilentPeer::name(kinds[i % peers.size()]) << " #" << i;
      if (reply.text != "http error: WebSocket connect timed out after " + limits[i] + "ms") break;
    }
  }
}

// While the Secret Service does not answer, commands waiting for the
// session's read end at their own limits, counted from when each was issued,
// with their own time-out texts, however many wait; a command without a limit
// waits for the read, and once the service answers every command reads the
// session afresh.
TEST(SlowSecretService, ACommandWaitingForTheSessionEndsAtItsOwnLimit) {
  fixtures::PausedKeyring keyring;  // before anything talks to D-Bus
  ASSERT_TRUE(keyring.ready());
  AccountHarness h;
  fixtures::TargetServer target;
  SilentPeer silent(SilentPeer::Kind::Mute);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::string live_send = request(R"("method":"GET","url":")" + target.url("/echo") + "\"");
  for (const std::size_t count : {1u, 20u, 200u}) {
    keyring.pause();
    Dispatcher d{h};
    d.start("vaviz_send", live_send);  // no limit of its own: it waits for the read
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string ms = std::to_string(1200 + (i % 3) * 300);
      if (i % 2 == 0) {
        d.start("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + R"(","timeout_ms":)" + ms));
        expected.push_back("http error: operation timed out after " + ms + " ms");
      } else {
        d.start("vaviz_ws_connect", request(R"("id":"slow-)" + std::to_string(i) + R"(","url":"ws://127.0.0.1:)" +
                                            std::to_string(silent.port()) + R"(/","connect_timeout_ms":)" + ms));
        expected.push_back("http error: WebSocket connect timed out after " + ms + "ms");
      }
    }
    const bool ended = pump_until(
        [&] {
          return std::all_of(d.pending->replies.begin() + 1, d.pending->replies.end(),
                             [](const auto& r) { return r.has_value(); });
        },
        std::chrono::seconds(60));
    const bool unlimited_waited = !d.pending->replies[0].has_value();
    keyring.resume();
    ASSERT_TRUE(ended) << count << ": " << d.pending->answered() << " answered";
    EXPECT_TRUE(unlimited_waited) << count << ": the send without a limit did not wait for the read";
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(d.pending->replies[i + 1]->text, expected[i]) << count << " #" << i;
    }
    ASSERT_TRUE(pump_until([&] { return d.pending->answered() == count + 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(d.pending->replies[0]->ok) << d.pending->replies[0]->text;
    EXPECT_EQ(h.call("vaviz_send", live_send).substr(0, 3), "ok ") << count;
  }
  h.call("vaviz_logout");
  EXPECT_EQ(h.call("vaviz_send", live_send), "err session_expired: you are not signed in to Plorvex");
}

namespace {

// Peers that hang a streamed send, each in its own way: one that never
// answers, one that sends a text head and stops, one that sends an event
// stream's head and one event and stops, one that trickles its head.
std::vector<std::unique_ptr<SilentPeer>> stream_hangers() {
  std::vector<std::unique_ptr<SilentPeer>> peers;
  peers.push_back(std::make_unique<SilentPeer>(SilentPeer::Kind::Mute));
  peers.push_back(std::make_unique<SilentPeer>(SilentPeer::Kind::HeadOnly));
  peers.push_back(std::make_unique<SilentPeer>(
      SilentPeer::Kind::HeadOnly, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: one\n\n"));
  peers.push_back(std::make_unique<SilentPeer>(SilentPeer::Kind::Trickle));
  return peers;
}

std::size_t accepted_by(const std::vector<std::unique_ptr<SilentPeer>>& peers) {
  std::size_t count = 0;
  for (const auto& peer : peers) count += peer->accepted();
  return count;
}

}  // namespace

// Streamed sends hung on peers that stop, by the thousand: they hold no
// thread each, a plain send beside them is answered, and each ends at its own
// limit with its own time-out text, a total limit (curl's text, or the send's
// when it was cut before the exchange) or a per-read one.
TEST(HungStreamedSends, HoldNoThreadEachAndEndAtTheirOwnLimits) {
  AccountHarness h;
  fixtures::TargetServer target;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  for (const std::size_t count : {50u, 500u, 2000u}) {
    const auto peers = stream_hangers();
    const std::size_t threads_before = fixtures::thread_count();
    Dispatcher d{h};
    std::vector<std::pair<long, bool>> limits;  // each send's limit, and whether it is per read
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t peer = i % peers.size();
      // A trickling peer sends something every second: only a total limit ends it.
      const bool per_read = i % 2 == 1 && peer != 3;
      const long limit = 12000 + static_cast<long>(i % 5) * 700;
      limits.emplace_back(limit, per_read);
      d.start("vaviz_send", request(R"("method":"GET","url":")" + peers[peer]->url("/hang") +
                                    R"(","stream":true,"stream_id":"s)" + std::to_string(i) + R"(","timeout_ms":)" +
                                    std::to_string(limit) + (per_read ? R"(,"timeout_inherited":true)" : "")));
    }
    ASSERT_TRUE(pump_until([&] { return accepted_by(peers) >= count; }, std::chrono::seconds(60)))
        << count << ": " << accepted_by(peers) << " connected, " << d.pending->answered() << " answered";
    EXPECT_LT(fixtures::thread_count(), threads_before + runtime::worker_cap() + 16) << count << " hung streamed sends";
    const std::string live = h.call("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + "\""));
    EXPECT_EQ(live.substr(0, 3), "ok ") << count << ": " << live;

    ASSERT_TRUE(pump_until([&] { return d.pending->answered() == count; }, std::chrono::seconds(120)))
        << d.pending->answered() << " of " << count;
    for (std::size_t i = 0; i < count; ++i) {
      const commands::Reply& reply = *d.pending->replies[i];
      const auto [limit, per_read] = limits[i];
      const std::string ms = std::to_string(limit);
      ASSERT_FALSE(reply.ok) << i;
      if (per_read) {
        EXPECT_EQ(reply.text, "http error: operation timed out: nothing received for " + ms + " ms") << i;
      } else {
        EXPECT_TRUE(reply.text.starts_with("http error: Operation timed out after ") ||
                    reply.text == "http error: operation timed out after " + ms + " ms")
            << i << ": " << reply.text;
      }
      // Not before its limit (curl reads its clock once per pass and counts whole
      // milliseconds: a few of slack), so not at another's.
      EXPECT_GE(d.pending->answered_at[i] - d.pending->issued[i], std::chrono::milliseconds(limit - 25)) << i << " ended early";
    }
  }
}

// Streamed sends whose page takes nothing from a peer that floods: each reads
// only until its backlog is full and then waits for the page, holding no
// thread; a plain send beside them is answered, and each still ends at its
// own total limit with curl's time-out text.
TEST(HeldStreamedSends, WaitForThePageWithoutAThreadEachAndEndAtTheirLimits) {
  const std::size_t count = 100;
  for (const char* type : {"application/octet-stream", "text/event-stream"}) {
    SilentPeer peer(SilentPeer::Kind::Flood, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\n\r\n");
    const fixtures::HoldingPage page;
    struct Outcome {
      std::mutex lock;
      std::vector<std::optional<std::string>> errors = std::vector<std::optional<std::string>>(count);
      std::atomic<std::size_t> ended{0};
    };
    auto outcome = std::make_shared<Outcome>();
    const std::size_t threads_before = fixtures::thread_count();
    for (std::size_t i = 0; i < count; ++i) {
      RequestSpec spec;
      spec.method = "GET";
      spec.url = peer.url("/flood");
      spec.stream = true;
      spec.stream_id = "held" + std::to_string(i);
      // Long enough that a loaded machine fills every backlog before the first ends.
      spec.timeout_ms = 30000 + (i % 4) * 1000;
      runtime::spawn([spec, app = page.handle(), outcome, i] {
        ExecuteExtras extras;
        extras.app = app;
        const VResult<HttpResponse> sent = http_engine::execute(spec, extras);
        std::lock_guard guard(outcome->lock);
        outcome->errors[i] = sent ? "OK" : sent.error().display();
        ++outcome->ended;
      });
    }
    // Every stream has read until its backlog is full.
    ASSERT_TRUE(pump_until([&] { return page.untaken_bytes() >= count * events::Backlog::kDefaultLimit; },
                           std::chrono::seconds(60)))
        << type << ": " << page.untaken_bytes() << " bytes wait";
    EXPECT_LT(fixtures::thread_count(), threads_before + runtime::worker_cap() + 16) << count << " held " << type;
    fixtures::TargetServer target;
    RequestSpec plain;
    plain.method = "GET";
    plain.url = target.url("/echo");
    const VResult<HttpResponse> beside = http_engine::execute(plain, ExecuteExtras{});
    EXPECT_TRUE(beside.ok() && beside->status == 200) << (beside ? "" : beside.error().display());
    const std::size_t waiting = page.untaken_bytes();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(page.untaken_bytes(), waiting + count * (std::size_t{256} << 10)) << type << ": the held streams read on";
    EXPECT_EQ(outcome->ended.load(), 0u);

    ASSERT_TRUE(pump_until([&] { return outcome->ended.load() == count; }, std::chrono::seconds(90)))
        << outcome->ended.load() << " of " << count << " " << type;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(outcome->errors[i]->starts_with("http error: Operation timed out after ")) << type << " " << i << ": "
                                                                                              << *outcome->errors[i];
    }
  }
}

// The rest of a complete text body's preview waits for the page with the
// send's task parked, not holding a thread: streamed sends whose page takes
// nothing all wait at once, with the thread count bounded by the pool's cap,
// and each answers once its patience with the page is spent.
TEST(HeldStreamedSends, TheRestOfAPreviewWaitsForThePageWithoutAThreadEach) {
  // More than the pool runs at once: with a thread each they could not all wait together.
  const std::size_t count = 3 * runtime::worker_cap();
  // A peer that serves every body at once, from one thread; each is more than the preview's backlog holds.
  const std::size_t body_bytes = std::size_t{1152} << 10;
  SilentPeer peer(SilentPeer::Kind::Flood,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body_bytes) + "\r\n\r\n");
  const fixtures::HoldingPage page;
  struct Outcome {
    std::mutex lock;
    std::vector<std::optional<std::string>> answers;
    std::atomic<std::size_t> ended{0};
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->answers.resize(count);
  const std::size_t threads_before = fixtures::thread_count();
  const std::size_t parked_before = runtime::parked_count();
  for (std::size_t i = 0; i < count; ++i) {
    RequestSpec spec;
    spec.method = "GET";
    spec.url = peer.url("/body");
    spec.stream = true;
    spec.stream_id = "rest" + std::to_string(i);
    runtime::spawn([spec, app = page.handle(), outcome, i] {
      ExecuteExtras extras;
      extras.app = app;
      const VResult<HttpResponse> sent = http_engine::execute(spec, extras);
      std::lock_guard guard(outcome->lock);
      outcome->answers[i] = sent ? std::to_string(sent->status) + " " + std::to_string(sent->body.size())
                                 : sent.error().display();
      ++outcome->ended;
    });
  }
  // Every body is complete and every preview waits for the page.
  bool all_waiting = false;
  std::size_t most_threads = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        most_threads = std::max(most_threads, fixtures::thread_count());
        if (outcome->ended.load() == 0 && page.untaken_bytes() >= count * http_engine::kPreviewBacklog &&
            runtime::parked_count() >= parked_before + count) {
          all_waiting = true;
        }
        return outcome->ended.load() == count;
      },
      std::chrono::seconds(120)))
      << outcome->ended.load() << " of " << count << " answered";
  EXPECT_TRUE(all_waiting) << "the previews' waits for the page did not all park";
  EXPECT_LT(most_threads, threads_before + runtime::worker_cap() + 16);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(*outcome->answers[i], "200 " + std::to_string(body_bytes)) << i;
}

namespace {

// A server that answers every request on a connection it keeps open, and
// counts the connections it accepted.
class CountingServer {
 public:
  CountingServer() {
    listener_ = fixtures::listen_on_loopback(64, 0, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingServer() {
    stopping_ = true;
    thread_.join();
    for (const Client& c : clients_) ::close(c.fd);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ok"; }
  std::size_t accepted() const { return accepted_.load(); }

 private:
  struct Client {
    int fd;
    std::string pending;
  };
  void serve() {
    while (!stopping_) {
      std::vector<pollfd> polled{{listener_, POLLIN, 0}};
      for (const Client& c : clients_) polled.push_back({c.fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if ((polled[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(clients_[i - 1].fd, buffer, sizeof buffer);
        if (got <= 0) continue;
        std::string& pending = clients_[i - 1].pending;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
          pending.erase(0, end + 4);
          static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          (void)!::write(clients_[i - 1].fd, kAnswer.data(), kAnswer.size());
        }
      }
      if ((polled[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.push_back({fd, {}});
          ++accepted_;
        }
      }
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::vector<Client> clients_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// Sends one after another to a server reuse one connection, also while a
// crowd of sends hangs on another server (whose new transfers skip looking
// for a connection to reuse among their busy ones).
TEST(ConnectionReuse, SendsOneAfterAnotherShareOneConnectionBesideAHungCrowd) {
  AccountHarness h;
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  for (const std::size_t crowd : {0u, 300u}) {
    SilentPeer silent(SilentPeer::Kind::Mute);
    CountingServer server;
    const std::size_t parked_before = runtime::parked_count();
    Dispatcher d{h};
    for (std::size_t i = 0; i < crowd; ++i) {
      d.start("vaviz_send", request(R"("method":"GET","url":")" + silent.url("/hang") + "\""));
    }
    ASSERT_TRUE(pump_until([&] { return runtime::parked_count() >= parked_before + crowd; }, std::chrono::seconds(60)));
    for (int i = 0; i < 20; ++i) {
      const std::string sent = h.call("vaviz_send", request(R"("method":"GET","url":")" + server.url() + "\""));
      ASSERT_EQ(sent.substr(0, 3), "ok ") << sent;
    }
    EXPECT_EQ(server.accepted(), 1u) << "beside " << crowd << " hung sends";
    silent.stop();
    EXPECT_TRUE(pump_until([&] { return d.pending->answered() == crowd; }, std::chrono::seconds(60)));
  }
}

// A Secret Service that has stopped holds nothing on the main thread: the
// status answers with the address last seen (this program's own sign-in), a
// main-thread command that writes to the store ends with the store's
// time-out text, and the sends and connects issued behind them end at their
// own limits. AI chats waiting for the provider secret park on the blocking
// pool: however many, they hold no thread each, and all answer once the
// service goes on.
TEST(SlowSecretService, NothingOnTheMainThreadWaitsForAStoppedServiceAndChatsHoldNoThread) {
  fixtures::PausedKeyring keyring;  // before anything talks to D-Bus
  ASSERT_TRUE(keyring.ready());
  AccountHarness h;
  fixtures::TargetServer target;
  SilentPeer silent(SilentPeer::Kind::Mute);
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  const std::size_t threads_before = fixtures::thread_count();
  keyring.pause();

  Dispatcher d{h};
  constexpr std::size_t kChats = 300;
  for (std::size_t i = 0; i < kChats; ++i) d.start("ai_chat", R"({"system":"s","user":"u"})");
  d.start("vaviz_status", "{}");
  d.start("ai_set_secret", R"({"secret":"sk-new"})");
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string ms = std::to_string(1500 + (i % 3) * 200);
    if (i % 2 == 0) {
      d.start("vaviz_send", request(R"("method":"GET","url":")" + target.url("/echo") + R"(","timeout_ms":)" + ms));
      expected.push_back("http error: operation timed out after " + ms + " ms");
    } else {
      d.start("vaviz_ws_connect", request(R"("id":"stalled-)" + std::to_string(i) + R"(","url":"ws://127.0.0.1:)" +
                                          std::to_string(silent.port()) + R"(/","connect_timeout_ms":)" + ms));
      expected.push_back("http error: WebSocket connect timed out after " + ms + "ms");
    }
  }
  d.start("vaviz_status", "{}");
  const std::size_t first_send = kChats + 2;
  const bool ended = pump_until(
      [&] {
        return std::all_of(d.pending->replies.begin() + kChats, d.pending->replies.end(),
                           [](const auto& r) { return r.has_value(); });
      },
      std::chrono::seconds(60));
  const bool chats_parked = pump_until([&] { return runtime::parked_count() >= kChats; }, std::chrono::seconds(30));
  const std::size_t threads_while_stopped = fixtures::thread_count();
  keyring.resume();
  ASSERT_TRUE(ended) << d.pending->answered() << " answered";
  for (const std::size_t status : {std::size_t{kChats}, d.pending->replies.size() - 1}) {
    ASSERT_TRUE(d.pending->replies[status]->ok) << d.pending->replies[status]->text;
    EXPECT_EQ(Json::parse(d.pending->replies[status]->text)["signed_in_as"], Json("ada@example.com"));
  }
  EXPECT_EQ(d.pending->replies[kChats + 1]->text, "store error: the secret store did not answer in time");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(d.pending->replies[first_send + i]->text, expected[i]) << i;
  }
  EXPECT_TRUE(chats_parked) << runtime::parked_count() << " parked";
  EXPECT_LT(threads_while_stopped, threads_before + runtime::worker_cap() + 16) << kChats << " waiting chats";

  ASSERT_TRUE(pump_until([&] { return d.pending->answered() == d.pending->replies.size(); }, std::chrono::seconds(120)))
      << d.pending->answered() << " of " << d.pending->replies.size();
  EXPECT_EQ(h.call("vaviz_status").find(R"("signed_in_as":"ada@example.com")") != std::string::npos, true);
}
