// The WebSocket client against real peers: the echo peer on npm `ws` (plain
// and TLS under a test CA), tinyproxy, a scripted proxy, a black hole, and
// the fake Quillmarn server for the vault.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "account_harness.hpp"
#include "echo_spellings.hpp"
#include "fake_oauth.hpp"
#include "fixtures/holding_page.hpp"
#include "fixtures/loopback_name.hpp"
#include "fixtures/ws_peers.hpp"
#include "platform/crypto.hpp"
#include "platform/masking.hpp"
#include "platform/percent_encoding.hpp"
#include "ws/ws_engine.hpp"

using namespace qm_vaviz;
using fixtures::WsPeer;

namespace {

// The "vaviz-ws" events of direct dials, collected from the network threads.
// What they hold outlives the test: a connection a test left open may still report.
class Events {
 public:
  AppHandle handle() {
    return {[state = state_](std::string name, std::string payload) {
      auto event = codec::read_text<WsEvent>(payload);
      std::lock_guard guard(state->lock);
      state->names.push_back(name);
      state->list.push_back(event ? event.value() : WsEvent::of("unreadable", payload));
      state->changed.notify_all();
    }};
  }
  // Waits until `count` events of the id have come (10 s at most) and answers those there are.
  std::vector<WsEvent> of(const std::string& id, std::size_t count) {
    std::unique_lock guard(state_->lock);
    state_->changed.wait_for(guard, std::chrono::seconds(10), [&] { return mine(id).size() >= count; });
    return mine(id);
  }
  std::vector<std::string> names() {
    std::lock_guard guard(state_->lock);
    return state_->names;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<WsEvent> list;
  };
  std::vector<WsEvent> mine(const std::string& id) const {
    std::vector<WsEvent> out;
    for (const WsEvent& e : state_->list) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

WsSpec spec_for(const std::string& id, const std::string& url) {
  WsSpec spec;
  spec.id = id;
  spec.url = url;
  return spec;
}

std::string dial(const WsSpec& spec, Events& events, ws_engine::ConnectExtras extras = {}) {
  if (extras.shown_url.empty()) extras.shown_url = spec.url;
  extras.app = events.handle();
  VResult<Unit> done = ws_engine::connect(spec, extras);
  return done ? "open" : done.error().display();
}

void drop(const std::string& id) { (void)ws_engine::close(id); }

// Whether the id's registry entry is gone within a few seconds.
bool entry_gone(const std::string& id) {
  for (int i = 0; i < 500 && ws_engine::is_open(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !ws_engine::is_open(id);
}

std::string sent(const std::string& id, const std::string& text) {
  VResult<Unit> done = ws_engine::queue(id, ws_engine::Outgoing::text_message(text));
  return done ? "queued" : done.error().display();
}

// What the peer answers to one text message on a connection of its own.
std::string ask(const WsPeer& peer, const std::string& text, Events& events) {
  const std::string id = "ask-" + text;
  if (dial(spec_for(id, peer.url()), events) != "open") return "no connection";
  sent(id, text);
  std::vector<WsEvent> got = events.of(id, 2);
  drop(id);
  return got.size() >= 2 ? got[1].text : "no answer";
}

ProxySpec custom(const std::string& url) {
  ProxySpec p;
  p.mode = "custom";
  p.url = url;
  return p;
}

std::string kinds(const std::vector<WsEvent>& events) {
  std::string out;
  for (const WsEvent& e : events) out += (out.empty() ? "" : " ") + e.kind;
  return out;
}

}  // namespace

TEST(WsSession, EchoRoundTripWithOneFinalClose) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  WsSpec spec = spec_for("c1", peer.url());
  spec.subprotocols = {" chat ", "", "superchat"};
  ASSERT_EQ(dial(spec, events), "open");
  EXPECT_TRUE(ws_engine::is_open("c1"));
  EXPECT_EQ(sent("c1", "h\xc3\xa9llo"), "queued");
  EXPECT_EQ(sent("c1", "binary 1024"), "queued");
  EXPECT_EQ(sent("c1", "ping"), "queued");
  ASSERT_EQ(events.of("c1", 4).size(), 4u) << "the pong first, then the close";
  EXPECT_EQ(sent("c1", "close 1001 going away"), "queued");
  const std::vector<WsEvent> got = events.of("c1", 5);
  ASSERT_EQ(kinds(got), "open message message message close");
  EXPECT_EQ(got[0].code, 101);
  EXPECT_EQ(got[0].text, "chat");
  EXPECT_EQ(got[1].text, "h\xc3\xa9llo");
  EXPECT_EQ(got[1].bytes, 6u);
  EXPECT_FALSE(got[1].binary);
  EXPECT_EQ(got[1].code, std::nullopt);
  EXPECT_TRUE(got[2].binary);
  EXPECT_EQ(got[2].bytes, 1024u);
  EXPECT_EQ(got[2].text, "");
  EXPECT_EQ(got[3].text, "pong");  // the peer's ping was answered, and made no event
  EXPECT_EQ(got[4].code, 1001);
  EXPECT_EQ(got[4].text, "going away");
  // The reader removes the entry right after reporting the peer's close, and reports nothing more.
  EXPECT_TRUE(entry_gone("c1"));
  EXPECT_EQ(sent("c1", "late"), "http error: WebSocket \"c1\" is not connected");
  EXPECT_EQ(kinds(events.of("c1", 0)), "open message message message close");
  for (const std::string& name : events.names()) EXPECT_EQ(name, "vaviz-ws");
}

TEST(WsSession, ThePageClosesWithACloseFrameWithoutCode) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  ASSERT_EQ(dial(spec_for("c1", peer.url()), events), "open");
  ASSERT_TRUE(ws_engine::close("c1"));
  EXPECT_EQ(sent("c1", "x"), "http error: WebSocket \"c1\" is not connected");
  EXPECT_EQ(ws_engine::close("c1").error().display(), "http error: WebSocket \"c1\" is not connected");
  EXPECT_FALSE(ws_engine::is_open("c1"));
  const std::vector<WsEvent> got = events.of("c1", 2);
  ASSERT_EQ(kinds(got), "open close");
  EXPECT_EQ(got[1].code, std::nullopt);
  EXPECT_EQ(ask(peer, "last-close", events), R"({"code":1005,"reason":""})");  // 1005: no status code received
}

TEST(WsSession, AReadFailureIsReportedBeforeTheFinalClose) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  struct Case {
    const char* command;
    std::string kinds;
    std::string error;
  };
  const Case cases[] = {
      {"bad-utf8", "open error close", "UTF-8 encoding error: The WebSocket frame payload was not valid utf8"},
      {"bad-frame", "open error close", "WebSocket protocol error: The WebSocket frame contained illegal reserved bits"},
      {"end", "open close", ""},  // the stream simply ends
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dial(spec_for(c.command, peer.url()), events), "open");
    sent(c.command, c.command);
    const std::vector<WsEvent> got = events.of(c.command, c.kinds == "open close" ? 2 : 3);
    EXPECT_EQ(kinds(got), c.kinds) << c.command;
    if (got.size() == 3) {
      EXPECT_EQ(got[1].text, c.error) << c.command;
    }
    EXPECT_EQ(got.back().code, std::nullopt) << c.command;
  }
}

TEST(WsSession, AClosingHandshakeThePeerNeverAnswersEndsAfterItsLimit) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  ASSERT_EQ(dial(spec_for("m", peer.url("/mute")), events), "open");
  ASSERT_TRUE(ws_engine::close("m"));
  EXPECT_EQ(kinds(events.of("m", 2)), "open close");
}

TEST(WsSession, APeerThatHoldsTcpOpenAfterTheEndLosesItWithOneFinalClose) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  struct Case {
    const char* path;
    std::string kinds;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {"/close-hold", "open close", 1000},  // the peer's close frame, then nothing
      {"/bad-hold", "open error close", std::nullopt},  // we fail the connection, the peer never lets go
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dial(spec_for(c.path, peer.url(c.path)), events), "open");
    const std::size_t count = c.kinds == "open close" ? 2 : 3;
    std::vector<WsEvent> got = events.of(c.path, count);
    EXPECT_EQ(kinds(got), c.kinds) << c.path;
    EXPECT_EQ(got.back().code, c.code) << c.path;
    EXPECT_TRUE(entry_gone(c.path)) << c.path;
    EXPECT_EQ(sent(c.path, "late"), std::string("http error: WebSocket \"") + c.path + "\" is not connected");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kinds(events.of(c.path, 0)), c.kinds) << c.path << ": nothing after the final close";
  }
}

TEST(WsSession, AFloodingPeerIsReadOnlyAsFastAsThePageTakesItsMessages) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  const fixtures::HoldingPage page;
  ws_engine::ConnectExtras extras;
  extras.shown_url = peer.url("/flood");
  extras.app = page.handle();
  ASSERT_TRUE(ws_engine::connect(spec_for("flood", peer.url("/flood")), extras));
  page.expect_bounded_then_resumed(std::size_t{128} << 10, "the reader");
  drop("flood");
  page.take_all();  // the reader may end now
  EXPECT_TRUE(entry_gone("flood"));
}

TEST(WsSession, SendsToAPeerThatNeverReadsStopAtTheQueuesBound) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  const std::string full = "WebSocket \"deaf\" has too much waiting to be sent";
  // Large messages, a burst of small ones, and the two mixed: whatever the
  // sizes, what waits for the peer stays near the bound and the rest is refused.
  const std::vector<std::vector<std::size_t>> plans = {
      std::vector<std::size_t>(400, std::size_t{1} << 20),
      std::vector<std::size_t>(6000, std::size_t{64} << 10),
      [] {
        std::vector<std::size_t> mixed;
        for (int i = 0; i < 800; ++i) mixed.push_back(i % 3 == 0 ? std::size_t{3} << 20 : 100);
        return mixed;
      }(),
  };
  for (const auto& plan : plans) {
    ASSERT_EQ(dial(spec_for("deaf", peer.url("/deaf")), events), "open");
    std::size_t accepted = 0;
    std::size_t refused = 0;
    for (const std::size_t size : plan) {
      const std::string answer = sent("deaf", std::string(size, 'm'));
      if (answer == "queued") {
        accepted += size;
      } else {
        EXPECT_NE(answer.find(full), std::string::npos) << answer;
        ++refused;
      }
    }
    EXPECT_GT(refused, 0u);
    // The bound, one message beyond it, and what the sockets' buffers took.
    EXPECT_LT(accepted, ws_engine::kSendQueueLimit + (std::size_t{3} << 20) + (std::size_t{32} << 20));
    // The page's close still gets through a full queue.
    EXPECT_TRUE(ws_engine::close("deaf"));
    EXPECT_TRUE(entry_gone("deaf"));
  }
}

TEST(WsSession, ASecondConnectWithTheSameIdTakesItsPlace) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  ASSERT_EQ(dial(spec_for("same", peer.url()), events), "open");
  ASSERT_EQ(dial(spec_for("same", peer.url()), events), "open");
  // The first connection's queue ends: its writer closes it and its reader reports that.
  EXPECT_EQ(kinds(events.of("same", 3)), "open open close");
  EXPECT_TRUE(ws_engine::is_open("same"));
  EXPECT_EQ(sent("same", "still here"), "queued");
  const std::vector<WsEvent> got = events.of("same", 4);
  ASSERT_EQ(kinds(got), "open open close message");
  EXPECT_EQ(got[3].text, "still here");
}

TEST(WsSession, AFailedRegistryRefusesTheHandOff) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  ws_engine::set_registry_failed_for_tests(true);
  EXPECT_EQ(dial(spec_for("p", peer.url()), events), "http error: connection registry poisoned");
  EXPECT_FALSE(ws_engine::is_open("p"));
  EXPECT_EQ(sent("p", "x"), "http error: connection registry poisoned");
  ws_engine::set_registry_failed_for_tests(false);
  EXPECT_TRUE(events.of("p", 0).empty());
  EXPECT_EQ(ask(peer, "last-close", events), R"({"code":1006,"reason":""})") << "the peer saw the connection drop";
}

TEST(WsDial, TheHandshakeCarriesTheRequestHeadersInOrder) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  WsSpec spec = spec_for("h", peer.url("/pick/b"));
  spec.headers = {{"X-A", "1"}, {"X-A", "2"}, {"Sec-WebSocket-Protocol", "a"}, {"host", "virtual.example"}};
  spec.subprotocols = {"b"};
  ws_engine::ConnectExtras extras;
  extras.extra_headers = {{"Authorization", "Bearer t"}};
  ASSERT_EQ(dial(spec, events, std::move(extras)), "open");
  sent("h", "headers");
  const std::vector<WsEvent> got = events.of("h", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "b");
  const Json seen = Json::parse(got[1].text);
  std::vector<std::pair<std::string, std::string>> mine;
  for (const Json& pair : seen["headers"]) {
    const std::string name = pair[0];
    if (name.rfind("X-", 0) == 0 || name == "Authorization" || name == "Sec-WebSocket-Protocol" || name == "host" ||
        name == "Host") {
      mine.emplace_back(name, pair[1]);
    }
  }
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{{"X-A", "1"},
                                                                    {"X-A", "2"},
                                                                    {"host", "virtual.example"},
                                                                    {"Authorization", "Bearer t"},
                                                                    {"Sec-WebSocket-Protocol", "b"}}));
}

TEST(WsDial, TheServersSubprotocolMustFitTheOffer) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  struct Case {
    const char* path;
    std::vector<std::string> offered;
    std::string outcome;
  };
  const std::string failed = "http error: WebSocket handshake failed: ";
  const Case cases[] = {
      {"/pick/", {"chat"}, failed + "WebSocket protocol error: the server accepted none of the offered subprotocols"},
      {"/pick/other", {"chat"}, failed + "WebSocket protocol error: the server named a subprotocol that was not offered"},
      {"/pick/x", {}, failed + "WebSocket protocol error: the server named a subprotocol, but none was offered"},
      {"/deny", {}, failed + "HTTP error: 403 Forbidden"},
      {"/pick/chat", {"superchat", "chat"}, "open"},
  };
  for (const Case& c : cases) {
    WsSpec spec = spec_for(c.path, peer.url(c.path));
    spec.subprotocols = c.offered;
    EXPECT_EQ(dial(spec, events), c.outcome) << c.path;
  }
  EXPECT_EQ(kinds(events.of("/pick/", 0)), "") << "a failed dial emits nothing";
}

TEST(WsDial, TheTunnelFollowsTheProxysReply) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  struct Case {
    std::string reply;
    bool relay;
    std::string outcome;
  };
  const std::string refused = "http error: the egress proxy refused the tunnel: ";
  std::string exactly_at_limit = "HTTP/1.1 200 OK\r\nX: ";
  exactly_at_limit += std::string(8193 - exactly_at_limit.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exactly_at_limit.size(), 8193u);
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, "open"},
      {"HTTP/1.1 299 Fine\r\n\r\n", true, "open"},
      {exactly_at_limit, true, "open"},
      {"HTTP/1.1 300 Multiple Choices\r\n\r\n", false, refused + "HTTP/1.1 300 Multiple Choices"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
       refused + "HTTP/1.0 407 Proxy Authentication Required"},
      {"HTTP/1.1\r\n\r\n", false, refused + "HTTP/1.1"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), false, "http error: proxy CONNECT response header was too large"},
      {"HTTP/1.1 200 OK\r\n", false, "http error: the proxy closed the connection during CONNECT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    fixtures::ScriptedProxy proxy(c.reply, c.relay ? std::optional<int>(peer.port()) : std::nullopt);
    WsSpec spec = spec_for("t" + std::to_string(++n), "ws://127.0.0.1:" + std::to_string(peer.port()) + "/");
    spec.proxy = custom(proxy.url());
    EXPECT_EQ(dial(spec, events), c.outcome) << c.reply.substr(0, 40);
    if (c.outcome == "open") drop(spec.id);
  }
}

TEST(WsDial, TheConnectRequestNamesTheTargetAndTheProxyUser) {
  Events events;
  fixtures::ScriptedProxy proxy("HTTP/1.1 403 No\r\n\r\n");
  WsSpec spec = spec_for("r", "ws://[::1]:9001/");
  spec.proxy = custom(proxy.url());
  spec.proxy->username = "alice";
  ws_engine::ConnectExtras extras;
  extras.proxy_password = SecretString(std::string("vault pw"));
  EXPECT_EQ(dial(spec, events, std::move(extras)), "http error: the egress proxy refused the tunnel: HTTP/1.1 403 No");
  spec.proxy = custom("http://bob@127.0.0.1:" + std::to_string(proxy.port()));
  dial(spec, events);
  spec.proxy = custom(proxy.url());
  ws_engine::ConnectExtras password_only;
  password_only.proxy_password = SecretString(std::string("vault pw"));
  dial(spec, events, std::move(password_only));
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{
                                  "CONNECT [::1]:9001 HTTP/1.1\r\nHost: [::1]:9001\r\nProxy-Authorization: " +
                                      ws_engine::basic_auth("alice", "vault pw") + "\r\n\r\n",
                                  "CONNECT [::1]:9001 HTTP/1.1\r\nHost: [::1]:9001\r\nProxy-Authorization: " +
                                      ws_engine::basic_auth("bob", "") + "\r\n\r\n",
                                  "CONNECT [::1]:9001 HTTP/1.1\r\nHost: [::1]:9001\r\n\r\n"}));
}

TEST(WsDial, WssTrustsOnlyTheCompiledRootsAlsoThroughATunnel) {
  fixtures::TestCa ca;
  ASSERT_TRUE(ca.made);
  WsPeer peer(&ca);
  ASSERT_TRUE(peer.ok());
  fixtures::Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ok());
  Events events;
  // The desktop's trust (here: OpenSSL's default file) plays no part.
  ::setenv("SSL_CERT_FILE", ca.ca_cert().c_str(), 1);
  EXPECT_EQ(dial(spec_for("s0", peer.url()), events),
            "http error: WebSocket handshake failed: TLS error: certificate verify failed: unable to get local issuer "
            "certificate");
  ::unsetenv("SSL_CERT_FILE");

  std::ifstream pem(ca.ca_cert());
  ws_engine::trust_root_for_tests(std::string(std::istreambuf_iterator<char>(pem), {}));
  EXPECT_EQ(dial(spec_for("s1", peer.url()), events), "open");
  EXPECT_EQ(dial(spec_for("s2", "wss://localhost:" + std::to_string(peer.port()) + "/"), events), "open");
  WsSpec tunnelled = spec_for("s3", peer.url());
  tunnelled.proxy = custom(tinyproxy.url());
  EXPECT_EQ(dial(tunnelled, events), "open");
  sent("s3", "through the tunnel");
  const std::vector<WsEvent> got = events.of("s3", 2);
  ASSERT_EQ(kinds(got), "open message");
  EXPECT_EQ(got[1].text, "through the tunnel");
  EXPECT_NE(tinyproxy.log().find("CONNECT"), std::string::npos) << tinyproxy.log();
  for (const char* id : {"s1", "s2", "s3"}) drop(id);
}

TEST(WsDial, TheLimitEndsADialThatHearsNothing) {
  fixtures::BlackHole hole;
  Events events;
  WsSpec direct = spec_for("b1", "ws://127.0.0.1:" + std::to_string(hole.port()) + "/");
  direct.connect_timeout_ms = 300;
  EXPECT_EQ(dial(direct, events), "http error: WebSocket connect timed out after 300ms");
  WsSpec tunnelled = spec_for("b2", "ws://example.com/");
  tunnelled.proxy = custom("http://127.0.0.1:" + std::to_string(hole.port()));
  tunnelled.connect_timeout_ms = 250;
  EXPECT_EQ(dial(tunnelled, events), "http error: WebSocket connect timed out after 250ms");
  EXPECT_TRUE(events.of("b1", 0).empty());
}

TEST(WsDial, ClosingTheIdOfARunningDialCancelsIt) {
  fixtures::BlackHole hole;
  Events events;
  const WsSpec spec = spec_for("d", "ws://127.0.0.1:" + std::to_string(hole.port()) + "/");  // the default bound
  std::string outcome;
  std::thread connecting([&] { outcome = dial(spec, events); });
  // The close may come before the dial has started or while it waits; both cancel it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ws_engine::close("d"));
  connecting.join();
  EXPECT_EQ(outcome, "http error: WebSocket connect cancelled");
  EXPECT_FALSE(ws_engine::is_open("d"));
  EXPECT_EQ(ws_engine::close("d").error().display(), "http error: WebSocket \"d\" is not connected");
  EXPECT_TRUE(events.of("d", 0).empty());
}

TEST(WsDial, ThePrivateHostGuard) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  const std::string port = std::to_string(peer.port());
  for (const std::string host : {"localhost", "10.0.0.5", "printer.local", "127.1", "0x7f.1", "LOCALHOST.", "[::1]"}) {
    WsSpec spec = spec_for("g", "ws://" + host + ":" + port + "/");
    spec.guard_private_hosts = true;
    const std::string shown = http_engine::host_of(spec.url).value();
    EXPECT_EQ(dial(spec, events), "http error: " + ws_engine::guard_message(shown)) << host;
  }
  EXPECT_EQ(ask(peer, "count", events), "1") << "no guarded dial reached the peer";
  EXPECT_EQ(dial(spec_for("open", "ws://localhost:" + port + "/"), events), "open") << "unguarded, it is dialled";
  drop("open");

  // A substituted host is named as the page wrote it, in the guard's text and in a failed dial's.
  WsSpec hidden = spec_for("g", "ws://127.0.0.1:" + port + "/");
  hidden.guard_private_hosts = true;
  ws_engine::ConnectExtras extras;
  extras.shown_url = "ws://{{h}}:" + port + "/";
  EXPECT_EQ(dial(hidden, events, std::move(extras)), "http error: " + ws_engine::guard_message("{{h}}"));
  const std::string nobody = std::to_string(fixtures::free_port());
  ws_engine::ConnectExtras unreachable;
  unreachable.shown_url = "ws://{{h}}:" + nobody + "/";
  EXPECT_EQ(dial(spec_for("u", "ws://127.0.0.1:" + nobody + "/"), events, std::move(unreachable)),
            "http error: could not reach {{h}}:" + nobody + ": Connection refused (os error 111)");
}

TEST(WsDial, TheGuardChecksTheAddressActuallyDialled) {
  const std::string name = fixtures::loopback_name();
  if (name.empty()) GTEST_SKIP() << "no host name here resolves to loopback";
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  WsSpec spec = spec_for("n", "ws://" + name + ":" + std::to_string(peer.port()) + "/");
  ASSERT_EQ(dial(spec, events), "open") << "the name must reach the peer unguarded";
  drop("n");
  spec.guard_private_hosts = true;
  EXPECT_EQ(dial(spec, events), "http error: " + ws_engine::guard_message(name));
}

// ---- the connect command: session, vault, authentication --------------------------

namespace {

std::string connect_args(const std::string& fields) { return R"({"request":{)" + fields + "}}"; }

// The "vaviz-ws" payloads of a connection once there are `count` of them (10 s at most).
std::vector<Json> ws_events(AccountHarness& h, const std::string& id, std::size_t count) {
  auto mine = [&] {
    std::vector<Json> out;
    for (const auto& [name, payload] : h.events) {
      if (name == "vaviz-ws" && payload.value("id", "") == id) out.push_back(payload);
    }
    return out;
  };
  pump_until([&] { return mine().size() >= count; }, std::chrono::seconds(10));
  return mine();
}

// The peer's answer to `text` on an open connection that has had `before` events so far.
std::string answer_to(AccountHarness& h, const std::string& id, const std::string& text, std::size_t before) {
  h.call("vaviz_ws_send", Json{{"id", id}, {"text", text}}.dump());
  const std::vector<Json> got = ws_events(h, id, before + 1);
  return got.size() > before ? got[before].value("text", "") : "no answer";
}

// The handshake as the peer saw it ({url, headers}), read in hexadecimal: what
// the peer sends back as it stands has every borrowed value hidden.
Json handshake_seen(AccountHarness& h, const std::string& id, std::size_t before) {
  const auto seen = crypto::hex_decode(answer_to(h, id, "headers-hex", before));
  return Json::parse(seen ? std::string(seen->view()) : std::string("null"));
}

}  // namespace

TEST(WsConnect, NoSessionOrAStepUpDemandEndsItBeforeAnyTraffic) {
  AccountHarness h;
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string url = peer.url("/");
  const std::string with_secret =
      connect_args(R"("id":"c","url":")" + url + R"(?t={{tok}}","secret_vars":[{"name":"tok","credential_id":"c1","field":"v"}])");
  EXPECT_EQ(h.call("vaviz_ws_connect", with_secret), "err session_expired: you are not signed in to Plorvex");
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c1", "v", "S1");
  fixtures::FakeUser user;
  user.step_up_required = true;
  h.server.set_user(user);
  EXPECT_EQ(h.call("vaviz_ws_connect", with_secret),
            "err step_up_required: verify a second factor before borrowing a credential");
  EXPECT_EQ(h.call("vaviz_ws_connect", connect_args(R"("id":"c","url":")" + url + R"(","auth":{"credential_id":"c1","field":"v","scheme":"digest"})")),
            "err secret resolution failed: the \"digest\" auth scheme cannot sign a WebSocket handshake. Use a bearer "
            "token or an API key for this connection (#538).");
  EXPECT_EQ(h.server.purposes().size(), 1u) << "the refused scheme borrowed nothing";
  Events events;
  EXPECT_EQ(ask(peer, "count", events), "1") << "nothing reached the peer before";
}

TEST(WsConnect, BorrowingFromAHungServerCountsInsideTheConnectTimeOut) {
  AccountHarness h;
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  fixtures::Scripted hung;
  hung.stall = true;
  h.server.script("POST", "/vault/resolve", hung);
  const std::string spec = R"({"request":{"id":"hung","url":")" + peer.url() +
                           R"(","connect_timeout_ms":2000,"auth":{"credential_id":"c","field":"f","scheme":"bearer"}}})";
  EXPECT_EQ(h.call("vaviz_ws_connect", spec), "err http error: WebSocket connect timed out after 2000ms");
}

TEST(WsConnect, BorrowedValuesGoWhereThePageWroteTheirPlaceholders) {
  AccountHarness h;
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("c1", "v", "S1");
  h.server.set_secret("k", "secret", "a b&c");
  const std::string target = "127.0.0.1:" + std::to_string(peer.port());
  ASSERT_EQ(h.call("vaviz_ws_connect",
                   connect_args(R"("id":"c","url":"ws://)" + target + R"(/x?t={{tok}}&u={{unknown}}#frag",)"
                                R"("headers":[["X-{{tok}}","Bearer {{tok}}"]],)"
                                R"("secret_vars":[{"name":"tok","credential_id":"c1","field":"v"}],)"
                                R"("auth":{"credential_id":"k","field":"secret","scheme":"apikey","location":"query"})")),
            "ok null");
  EXPECT_EQ(ws_events(h, "c", 1).at(0).value("kind", ""), "open");
  const Json seen = handshake_seen(h, "c", 1);
  // The key goes into the query, before the fragment (which never goes on the wire).
  EXPECT_EQ(seen["url"], "/x?t=S1&u={{unknown}}&api_key=a%20b%26c") << seen.dump();
  bool header_seen = false;
  for (const Json& pair : seen["headers"]) header_seen |= pair == Json::array({"X-S1", "Bearer S1"});
  EXPECT_TRUE(header_seen) << seen.dump();
  EXPECT_EQ(h.server.purposes(), (std::vector<std::string>{"vaviz websocket environment variable to " + target,
                                                           "vaviz websocket connect to " + target}));
  EXPECT_EQ(h.call("vaviz_ws_close", R"({"id":"c"})"), "ok null");
}

TEST(WsConnect, OauthTokenOrVaultCredentialAuthenticatesTheHandshake) {
  AccountHarness h;
  WsPeer peer;
  fixtures::FakeOauth idp;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  h.server.set_secret("k", "secret", "K3y");
  h.server.set_secret("oc", "secret", "s3cret");
  struct Case {
    std::string auth;
    std::pair<std::string, std::string> header;
  };
  const Case cases[] = {
      {R"("auth":{"credential_id":"k","field":"secret","scheme":"Digest"})", {"Authorization", "Bearer K3y"}},
      {R"("auth":{"credential_id":"k","field":"secret","scheme":"apikey"})", {"X-Api-Key", "K3y"}},
      {R"("auth":{"credential_id":"k","field":"secret","scheme":"apikey","header_name":"X-Key"})", {"X-Key", "K3y"}},
      {R"("oauth2":{"token_url":")" + idp.url("/token") +
           R"(","client_id":"client-1","client_secret":{"credential_id":"oc","field":"secret"}},)"
           R"("auth":{"credential_id":"k","field":"secret","scheme":"digest"})",
       {"Authorization", "Bearer at-1"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "a" + std::to_string(++n);
    ASSERT_EQ(h.call("vaviz_ws_connect", connect_args(R"("id":")" + id + R"(","url":")" + peer.url() + "\"," + c.auth)),
              "ok null")
        << c.auth;
    const Json seen = handshake_seen(h, id, 1);
    bool found = false;
    for (const Json& pair : seen["headers"]) found |= pair == Json::array({c.header.first, c.header.second});
    EXPECT_TRUE(found) << c.auth << " " << seen.dump();
    h.call("vaviz_ws_close", Json{{"id", id}}.dump());
  }
}

namespace {

// A connect that borrows the vault's credential "c" (field "v") in each way a
// WebSocket request can: a bearer token, a header variable, a key in the
// query, the proxy's password.
std::vector<Json> borrowing_specs(const std::string& proxy_url) {
  const Json var = Json::array({Json{{"name", "c"}, {"credential_id", "c"}, {"field", "v"}}});
  const Json auth = {{"credential_id", "c"}, {"field", "v"}};
  Json bearer = auth;
  bearer["scheme"] = "bearer";
  Json query = auth;
  query.update({{"scheme", "apikey"}, {"location", "query"}});
  return {
      {{"auth", bearer}},
      {{"headers", Json::array({Json::array({"X-C", "v={{c}}"})})}, {"secret_vars", var}},
      {{"auth", query}},
      {{"proxy", {{"mode", "custom"}, {"url", proxy_url}, {"username", "u"}, {"credential_id", "c"}, {"field", "v"}}},
       {"auth", bearer}},
  };
}

}  // namespace

// A peer that sends the handshake back (whole, or its message split into
// frames of three bytes) shows the page no borrowed value: not the bearer
// token (17 characters, and one that every encoding changes), not a variable
// in a header, not the key in the query, not the proxy's password.
TEST(WsConnect, APeerThatEchoesTheHandshakeShowsNoBorrowedValue) {
  AccountHarness h;
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  fixtures::ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n", peer.port());
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  int n = 0;
  for (const std::string& value : {std::string("k7Qm2vX9pL4sR8tW1"), std::string("CANARY/7f3a \"q\" \xc3\xa9+x&y=z")}) {
    h.server.set_secret("c", "v", value);
    const std::vector<Json> specs = borrowing_specs(proxy.url());
    for (Json spec : specs) {
      const std::string id = "e" + std::to_string(++n);
      spec["id"] = id;
      spec["url"] = peer.url("/echo");
      ASSERT_EQ(h.call("vaviz_ws_connect", Json{{"request", spec}}.dump()), "ok null") << spec.dump();
      const std::string whole = answer_to(h, id, "headers", 1);
      const std::string split = answer_to(h, id, "headers-split", 2);
      for (const std::string& shown : {whole, split}) {
        EXPECT_NE(shown.find(masking::kMask), std::string::npos) << spec.dump() << "\n" << shown;
        const std::string json = Json(value).dump();
        for (const std::string& form : {value, percent::encode(value), json.substr(1, json.size() - 2)}) {
          EXPECT_EQ(shown.find(form), std::string::npos) << spec.dump() << " shows " << form << "\n" << shown;
        }
      }
      h.call("vaviz_ws_close", Json{{"id", id}}.dump());
    }
  }
}

// The peer writes the handshake back as Node's encodeURI and
// encodeURIComponent write it, and as an HTML page escapes it: values that
// every encoding changes are hidden in every spelling, for every kind of borrow.
TEST(WsConnect, APeerThatSpellsTheHandshakeShowsNoBorrowedValue) {
  AccountHarness h;
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  fixtures::ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n", peer.port());
  ASSERT_EQ(h.sign_in().substr(0, 3), "ok ");
  int n = 0;
  for (const std::string& value : {std::string("wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0"), std::string("p&<>'\"~ x\xc3\xa9-9f2d41")}) {
    h.server.set_secret("c", "v", value);
    const std::vector<Json> specs = borrowing_specs(proxy.url());
    const std::string json = Json(value).dump();
    const std::string forms[] = {value, percent::encode(value), json.substr(1, json.size() - 2),
                                 fixtures::node_encode_uri(json.substr(1, json.size() - 2)),
                                 percent::encode(json.substr(1, json.size() - 2)), fixtures::html_page(value)};
    for (Json spec : specs) {
      const std::string id = "s" + std::to_string(++n);
      spec["id"] = id;
      spec["url"] = peer.url("/echo");
      ASSERT_EQ(h.call("vaviz_ws_connect", Json{{"request", spec}}.dump()), "ok null") << spec.dump();
      std::size_t before = 1;
      for (const char* how : {"encodeURI", "encodeURIComponent", "html"}) {
        const std::string shown = answer_to(h, id, std::string("headers-as ") + how, before++);
        EXPECT_NE(shown.find(masking::kMask), std::string::npos) << how << " " << spec.dump() << "\n" << shown;
        for (const std::string& form : forms) {
          EXPECT_EQ(shown.find(form), std::string::npos) << how << " " << spec.dump() << " shows " << form << "\n" << shown;
        }
      }
      h.call("vaviz_ws_close", Json{{"id", id}}.dump());
    }
  }
}

// A host that decodes to a line break, a blank or '*' would write another
// header (or a request for the proxy itself) into the CONNECT request and the
// Host line: it is refused before anything is sent, direct or through a proxy.
TEST(WsDial, AHostThatWouldBreakTheRequestHeadIsRefused) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  fixtures::ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n", peer.port());
  const std::string port = std::to_string(peer.port());
  for (const std::string host : {"a%0d%0ax-injected%3a%20yes", "%2a", "a%20b", "a%09b", "%00", "a%7f", "*"}) {
    for (const bool via_proxy : {true, false}) {
      WsSpec spec = spec_for("h", "ws://" + host + ":" + port + "/w");
      if (via_proxy) spec.proxy = custom(proxy.url());
      EXPECT_EQ(dial(spec, events), "http error: " + ws_engine::unusable_host_message(host)) << host;
    }
  }
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
  EXPECT_EQ(ask(peer, "count", events), "1") << "no refused dial reached the peer";
}

// A host that decodes to a URL delimiter would name another host to the proxy
// (127.0.0.1/x, x@localhost) or another port ([a:b]); guarded or not, it is
// refused before anything is sent, through a real tinyproxy and through a
// proxy that would tunnel anything. A plain host still goes through both.
TEST(WsDial, AHostThatDecodesToAUrlDelimiterNeverReachesAProxy) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  fixtures::Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ok()) << "tinyproxy is not installed or cannot run here";
  fixtures::ScriptedProxy scripted("HTTP/1.1 200 Connection established\r\n\r\n", peer.port());
  Events events;
  const std::string port = std::to_string(peer.port());
  const std::string hosts[] = {"127.0.0.1%2fx", "127.0.0.1%2Fx", "x%40localhost", "127.0.0.1%23", "127.0.0.1%3f",
                               "127.0.0.1%5cx", "127.0.0.1\\x", "a%3ab", "127.0.0.1%3a" + port, "%5b%3a%3a1%5d",
                               "127.0.0.1%0d%0a", "127.0.0.1%2a", "127.0.0.1%252f", "127.0.0.1%2c1",
                               "127.0.0.1\xef\xbc\x8fx"};
  int n = 0;
  for (const std::string& host : hosts) {
    for (const std::string& proxy : {tinyproxy.url(), scripted.url()}) {
      for (const bool guard : {false, true}) {
        WsSpec spec = spec_for("d" + std::to_string(++n), "ws://" + host + ":" + port + "/w");
        spec.proxy = custom(proxy);
        spec.guard_private_hosts = guard;
        std::string shown = host;  // as the page wrote it, in the lower case the host is read in
        for (char& c : shown) c = static_cast<char>(g_ascii_tolower(c));
        EXPECT_EQ(dial(spec, events), "http error: " + ws_engine::unusable_host_message(shown)) << host << " " << guard;
      }
    }
  }
  EXPECT_TRUE(scripted.requests().empty()) << scripted.requests().front();
  // Only lines naming our peer's port count: the machine's other programs may reach any free port.
  const std::string to_peer = ":" + port + " HTTP/1.1";
  EXPECT_EQ(tinyproxy.log().find(to_peer), std::string::npos) << tinyproxy.log();
  for (const std::string& proxy : {tinyproxy.url(), scripted.url()}) {
    WsSpec spec = spec_for("plain", "ws://127.0.0.1:" + port + "/w");
    spec.proxy = custom(proxy);
    EXPECT_EQ(dial(spec, events), "open") << proxy;
    drop("plain");
    ASSERT_TRUE(entry_gone("plain"));
  }
  EXPECT_NE(tinyproxy.log().find("CONNECT 127.0.0.1:" + port), std::string::npos) << tinyproxy.log();
  EXPECT_EQ(scripted.requests().size(), 1u);
}

// RFC 6455 4.1: a 101 that names an extension the client did not offer fails the connection.
TEST(WsDial, AnExtensionThatWasNotOfferedFailsTheHandshake) {
  WsPeer peer;
  ASSERT_TRUE(peer.ok());
  Events events;
  const std::string failed = "http error: WebSocket handshake failed: WebSocket protocol error: the server named the extension ";
  const std::pair<std::string, std::string> cases[] = {
      {"permessage-deflate", failed + "\"permessage-deflate\", which was not offered"},
      {"x-anything%3B%20a%3D1", failed + "\"x-anything\", which was not offered"},
      {"%20,%20X-Mine", failed + "\"x-mine\", which was not offered"},
  };
  for (const auto& [value, outcome] : cases) {
    EXPECT_EQ(dial(spec_for("x", peer.url("/extension/" + value)), events), outcome) << value;
    EXPECT_FALSE(ws_engine::is_open("x"));
  }
  EXPECT_TRUE(events.of("x", 0).empty()) << "a failed handshake opens nothing";
  // One the request offered itself is no surprise.
  WsSpec offered = spec_for("y", peer.url("/extension/x-mine"));
  offered.headers = {{"Sec-WebSocket-Extensions", "x-other, X-Mine; q=1"}};
  EXPECT_EQ(dial(offered, events), "open");
  drop("y");
}

namespace {

using fixtures::RawWsPeer;

const std::string kTopBitText = "WebSocket protocol error: a frame's 64-bit payload length has its top bit set";
const std::string kCloseReasonText = "UTF-8 encoding error: The WebSocket close frame payload was not valid utf8";

// Frames a peer writes, by what is wrong with them.
const std::string kBadCloseReason("\x88\x04\x03\xe8\xff\xfe", 6);
const std::string kTopBitLength("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10);

// The events of one connection up to its final close (30 s at most).
std::vector<WsEvent> until_close(Events& events, const std::string& id) {
  std::vector<WsEvent> got;
  for (std::size_t want = 1; want < 64; ++want) {
    for (int i = 0; i < 3 && got.size() < want; ++i) got = events.of(id, want);
    if (got.size() < want || got.back().kind == "close") break;
  }
  return got;
}

std::string error_of(const std::vector<WsEvent>& got) {
  for (const WsEvent& e : got) {
    if (e.kind == "error") return e.text;
  }
  return "(no error event)";
}

}  // namespace

// When one read holds several faults, the first in the stream decides the
// close code and the error's text: the same bytes packed in one segment and
// written a byte at a time end the same way.
TEST(WsSession, TheFirstFaultInTheStreamDecidesHoweverTheBytesAreCut) {
  struct Case {
    const char* name;
    std::string frames;
    std::uint16_t code;
    std::optional<std::string> error;  // none: the protocol layer's own text, which is not the top bit's
    std::size_t messages = 0;
  };
  const Case cases[] = {
      {"bad close reason, then a top-bit length", kBadCloseReason + kTopBitLength, 1007, kCloseReasonText},
      {"top-bit length, then a bad close reason", kTopBitLength + kBadCloseReason, 1002, kTopBitText},
      {"a message, a bad close reason, a top-bit length", std::string("\x81\x02hi", 4) + kBadCloseReason + kTopBitLength,
       1007, kCloseReasonText, 1},
      {"bad close code with a bad reason", std::string("\x88\x04\x03\xe7\xff\xfe", 6) + kTopBitLength, 1002, {}},
      {"close of one byte, then a top-bit length", std::string("\x88\x01\x03", 3) + kTopBitLength, 1002, {}},
      {"text that is not UTF-8, then a top-bit length", std::string("\x81\x02\xc3\x28", 4) + kTopBitLength, 1007, {}},
      {"reserved opcode, then a top-bit length", std::string("\x83\x00", 2) + kTopBitLength, 1002, {}},
      {"reserved bits, then a bad close reason", std::string("\xf1\x00", 2) + kBadCloseReason, 1002, {}},
      {"continuation with no message, then a top-bit length", std::string("\x80\x00", 2) + kTopBitLength, 1002, {}},
      {"fragmented ping, then a bad close reason", std::string("\x09\x00", 2) + kBadCloseReason, 1002, {}},
      {"length not in its shortest form, then a top-bit length", std::string("\x81\x7e\x00\x05hello", 9) + kTopBitLength,
       1002, {}},
      {"masked frame, then a bad close reason", std::string("\x81\x82\x01\x02\x03\x04\x69\x6b", 8) + kBadCloseReason,
       1002, {}},
      {"masked frame with a top-bit length", std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14),
       1002, {}},
      {"reserved bits on a top-bit length", std::string("\xc2\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), 1002, {}},
  };
  Events events;
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::pair<std::optional<std::uint16_t>, std::string>> outcomes;
    for (const auto delivery : {RawWsPeer::Delivery::Packed, RawWsPeer::Delivery::ByteByByte}) {
      RawWsPeer peer(c.frames, delivery);
      const std::string id = "fault-" + std::to_string(++n);
      ASSERT_EQ(dial(spec_for(id, peer.url()), events), "open") << c.name;
      const std::optional<std::uint16_t> code = peer.close_code();
      peer.let_go();
      const std::vector<WsEvent> got = until_close(events, id);
      std::string kinds_seen = kinds(got);
      EXPECT_EQ(kinds_seen, "open " + std::string(c.messages == 1 ? "message " : "") + "error close") << c.name;
      outcomes.emplace_back(code, error_of(got));
      EXPECT_EQ(code, c.code) << c.name << (delivery == RawWsPeer::Delivery::Packed ? " (packed)" : " (byte by byte)");
      if (c.error) {
        EXPECT_EQ(error_of(got), *c.error) << c.name;
      } else {
        EXPECT_NE(error_of(got), kTopBitText) << c.name;
        EXPECT_NE(error_of(got), kCloseReasonText) << c.name;
      }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << c.name << ": packed and byte by byte differ";
  }
}

// A peer's close code is one a peer may send (1000-1003, 1007-1014,
// 3000-4999), passed on to the page and echoed, or a protocol error: the
// client fails the connection with 1002 and the page gets the failure. The
// codes are each range's edges and a code inside it, and every code around
// the protocol's own; each closes with a reason, some with one that is not
// UTF-8 (a valid code then fails with 1007, an invalid one with 1002).
TEST(WsSession, EveryCloseCodeOfThePeerIsPassedOnOrRefused) {
  struct Range {
    std::uint16_t low, high;
    bool valid;
  };
  const Range ranges[] = {{0, 999, false},     {1000, 1003, true},    {1004, 1006, false}, {1007, 1014, true},
                          {1015, 2999, false}, {3000, 4999, true},    {5000, 65535, false}};
  std::vector<std::pair<std::uint16_t, bool>> codes;
  for (const Range& r : ranges) {
    const std::uint32_t low = r.low, high = r.high;
    for (std::uint32_t code = low; code <= high; ++code) {
      const bool near_the_protocol = code >= 995 && code <= 1020;
      const bool edge = code == low || code == high || code == low + 1 || code + 1 == high;
      if (near_the_protocol || edge || code == (low + high) / 2) {
        codes.emplace_back(static_cast<std::uint16_t>(code), r.valid);
      }
    }
  }
  const std::string kRefused = "WebSocket protocol error: The WebSocket close frame reason code was invalid";
  const auto close_frame = [](std::uint16_t code, const std::string& reason) {
    return std::string{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                       static_cast<char>(code & 0xff)} +
           reason;
  };
  Events events;
  int n = 0;
  for (const auto& [code, valid] : codes) {
    for (const bool good_reason : {true, false}) {
      const std::string reason = good_reason ? "bye" : std::string("\xff\xfe", 2);
      // Byte by byte too for the codes Beast reads otherwise than the registry.
      const bool both = code == 1014 || code == 1004 || code == 5000 || code == 65535 || !good_reason;
      for (const auto delivery : {RawWsPeer::Delivery::Packed, RawWsPeer::Delivery::ByteByByte}) {
        if (delivery == RawWsPeer::Delivery::ByteByByte && !both) continue;
        const std::string what = std::to_string(code) + (good_reason ? "" : " with a reason that is not UTF-8") +
                                 (delivery == RawWsPeer::Delivery::Packed ? "" : ", byte by byte");
        RawWsPeer peer(close_frame(code, reason), delivery);
        const std::string id = "code-" + std::to_string(++n);
        ASSERT_EQ(dial(spec_for(id, peer.url()), events), "open") << what;
        const std::optional<std::uint16_t> answered = peer.close_code();
        peer.let_go();
        const std::vector<WsEvent> got = until_close(events, id);
        ASSERT_FALSE(got.empty()) << what;
        if (valid && good_reason) {
          EXPECT_EQ(answered, code) << what;
          EXPECT_EQ(kinds(got), "open close") << what;
          EXPECT_EQ(got.back().code, code) << what;
          EXPECT_EQ(got.back().text, "bye") << what;
          continue;
        }
        EXPECT_EQ(answered, valid ? 1007 : 1002) << what;
        EXPECT_EQ(kinds(got), "open error close") << what;
        EXPECT_EQ(error_of(got), valid ? kCloseReasonText : kRefused) << what;
        EXPECT_EQ(got.back().code, std::nullopt) << what;
      }
    }
  }
  // A close frame of one byte has no code at all: 1002 as well.
  for (const auto delivery : {RawWsPeer::Delivery::Packed, RawWsPeer::Delivery::ByteByByte}) {
    RawWsPeer peer(std::string("\x88\x01\x03", 3), delivery);
    const std::string id = "code-" + std::to_string(++n);
    ASSERT_EQ(dial(spec_for(id, peer.url()), events), "open");
    EXPECT_EQ(peer.close_code(), 1002);
    peer.let_go();
    const std::vector<WsEvent> got = until_close(events, id);
    EXPECT_EQ(kinds(got), "open error close");
    EXPECT_EQ(got.empty() ? std::nullopt : got.back().code, std::nullopt);
  }
}

// A peer that breaks the protocol and then holds TCP open: the error is
// reported at once, not when the wait for the end of TCP runs out; the final
// close follows when the peer lets go.
TEST(WsSession, AProtocolFailureIsReportedWhileThePeerStillHoldsTcp) {
  ws_engine::set_close_wait_for_tests(std::chrono::minutes(10));
  Events events;
  const std::pair<const char*, std::string> faults[] = {
      {"reserved bits", std::string("\xf1\x00", 2)},
      {"bad close reason", kBadCloseReason},
      {"top-bit length", kTopBitLength},
      {"text that is not UTF-8", std::string("\x81\x02\xc3\x28", 4)},
      {"reserved opcode after a message", std::string("\x81\x02hi\x83\x00", 6)},
  };
  int n = 0;
  for (const auto& [name, frames] : faults) {
    for (const auto delivery : {RawWsPeer::Delivery::Packed, RawWsPeer::Delivery::ByteByByte}) {
      RawWsPeer peer(frames, delivery);
      const std::string id = "held-" + std::to_string(++n);
      ASSERT_EQ(dial(spec_for(id, peer.url()), events), "open") << name;
      std::vector<WsEvent> got;
      for (std::size_t want = 2; want < 4; ++want) {
        got = events.of(id, want);
        if (got.empty() || got.back().kind == "error") break;
      }
      ASSERT_FALSE(got.empty()) << name;
      EXPECT_EQ(got.back().kind, "error") << name << ": the error waited for the peer to let go";
      EXPECT_EQ(kinds(got).find("close"), std::string::npos) << name;
      peer.let_go();
      got = until_close(events, id);
      EXPECT_EQ(got.back().kind, "close") << name;
      EXPECT_TRUE(entry_gone(id)) << name;
    }
  }
  ws_engine::set_close_wait_for_tests(ws_engine::kCloseAnswerLimit);
}

// A dial without a limit of its own runs into the default bound and says so
// without quoting a number the request never gave.
TEST(WsDial, TheDefaultBoundNamesNoNumber) {
  fixtures::BlackHole hole;
  Events events;
  ws_engine::set_default_dial_limit_for_tests(300);
  const std::string outcome = dial(spec_for("n", "ws://127.0.0.1:" + std::to_string(hole.port()) + "/"), events);
  ws_engine::set_default_dial_limit_for_tests(ws_engine::kDefaultDialLimitMs);
  EXPECT_EQ(outcome, "http error: WebSocket connect timed out: the connection attempt took too long");
}

// The close frame that fails a connection carries the code the fault calls for.
TEST(WsSession, AFaultOfThePeerIsAnsweredWithItsOwnCloseCode) {
  struct Case {
    const char* command;
    const char* close;
    const char* error;
  };
  const Case cases[] = {
      {"bad-close-reason", R"({"code":1007,"reason":""})",  // a reason that is not UTF-8
       "UTF-8 encoding error: The WebSocket close frame payload was not valid utf8"},
      {"huge-length", R"({"code":1002,"reason":""})",  // a length no frame may have
       "WebSocket protocol error: a frame's 64-bit payload length has its top bit set"},
  };
  for (const auto& [command, close, error] : cases) {
    WsPeer peer;  // a peer of its own, so that its last close is this connection's
    ASSERT_TRUE(peer.ok());
    Events events;
    ASSERT_EQ(dial(spec_for(command, peer.url()), events), "open");
    sent(command, command);
    const std::vector<WsEvent> got = events.of(command, 3);
    EXPECT_EQ(kinds(got), "open error close") << command;
    if (got.size() == 3) {
      EXPECT_EQ(got[1].text, error) << command;
    }
    EXPECT_TRUE(entry_gone(command)) << command;
    // Our close frame went out before the error was reported, so the peer has read it by now.
    EXPECT_EQ(ask(peer, "last-close", events), close) << command;
  }
}
