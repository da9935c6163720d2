// The bridge host without a window: which messages it serves and where they
// go, and when events reach the page, against a view that records the events it is handed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/events.hpp"
#include "commands/reply.hpp"
#include "http/request_types.hpp"
#include "main_loop.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"
#include "shell/bridge_host.hpp"
#include "shell/bridge_message.hpp"

using namespace qm_vaviz;

namespace {

constexpr const char* kPage = "plorvex://localhost/index.html";

struct FakeView {
  std::string uri = kPage;
  std::vector<std::string> scripts;  // each event handed to the page, as "name payload"
  std::vector<std::size_t> calls;    // how many events each call into the page carried
  bool slow = false;                 // the page has not run a call's listeners until `finish`
  std::vector<std::function<void()>> running;

  void finish() {
    auto done = std::move(running);
    running.clear();
    for (auto& d : done) d();
  }
};

struct HostUnderTest {
  explicit HostUnderTest(std::size_t lift_longer_than = 0) : shell{config, lift_longer_than} { start(); }

  Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  commands::Shell shell;
  FakeView view;
  bridge_host::Host host{shell, shell_ops::core_ops(),
                         bridge_host::View{[this] { return view.uri; },
                                           [this](const std::string& body, const window::Arguments& args, std::function<void()> done) {
                                             // The page function reads exactly these two texts, lists as JSON.
                                             EXPECT_NE(body.find("JSON.parse(names), p = JSON.parse(payloads)"), std::string::npos);
                                             ASSERT_EQ(args.size(), 2u);
                                             EXPECT_EQ(args[0].first, "names");
                                             EXPECT_EQ(args[1].first, "payloads");
                                             const Json names = Json::parse(args[0].second);
                                             const Json payloads = Json::parse(args[1].second);
                                             ASSERT_EQ(names.size(), payloads.size());
                                             for (std::size_t i = 0; i < names.size(); ++i) {
                                               view.scripts.push_back(names[i].get<std::string>() + " " + payloads[i].dump());
                                             }
                                             view.calls.push_back(names.size());
                                             if (view.slow) return view.running.push_back(std::move(done));
                                             done();
                                           }}};
  window::Setup setup;
  std::string key;

  void start() {
    host.prepare(setup, "page half", bridge_host::kKeyMarker);
    host.on_load_started();  // as the window does when the page begins to load
    key = setup.scripts.at(1).source;  // the relay's text was just its key marker
  }

  // "ok <text>" or "err <text>", as the page's half would receive it.
  std::string send(const std::string& text, const std::string& from = kPage) {
    std::optional<std::string> answer;
    host.on_message({text, from}, [&](bool ok, const std::string& reply) { answer = (ok ? "ok " : "err ") + reply; });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
    return answer.value_or("no answer");
  }

  std::string keyed(const std::string& kind, const std::string& name, const std::string& args = "{}") {
    return send(key + R"(
{"kind":")" + kind + R"(","name":")" + name + R"(","args":)" + args + "}");
  }

  // Runs the main loop until everything posted before this call has run.
  static void settle() {
    bool done = false;
    runtime::post_main([&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
  }
};

std::string emitted(const std::string& name, const std::string& payload) { return name + " " + payload; }

}  // namespace

TEST(BridgeHost, PutsBothHalvesIntoTheSetupWithTheKeyOnlyInTheRelay) {
  HostUnderTest t;
  ASSERT_EQ(t.setup.scripts.size(), 2u);
  EXPECT_EQ(t.setup.scripts[0].source, "page half");
  EXPECT_EQ(t.setup.scripts[0].world, "");
  EXPECT_EQ(t.setup.scripts[1].world, bridge_host::kWorld);
  EXPECT_EQ(t.setup.handler, bridge_host::kHandler);
  EXPECT_EQ(t.setup.handler_world, bridge_host::kWorld);
  EXPECT_EQ(t.key.size(), 48u);
  EXPECT_NE(t.key, bridge_host::kKeyMarker);
  EXPECT_NE(HostUnderTest().key, t.key);  // one key per host, drawn at random
}

TEST(BridgeHost, ServesTheEmbeddedPageWithTheKeyAndRefusesEveryOtherSender) {
  HostUnderTest t;
  const std::string outside = std::string("err ") + bridge::kOutsideText;
  EXPECT_EQ(t.keyed("op", "app.version"), "ok \"1.1.6\"");
  EXPECT_EQ(t.keyed("invoke", "parse_vault_ref", R"({"input":"vault://acme/c1#password"})"),
            R"(ok {"org":"acme","credential_id":"c1","field":"password"})");
  EXPECT_EQ(t.keyed("invoke", "no_such_command"), "err command no_such_command not found");
  EXPECT_EQ(t.keyed("op", "no.such.op"), "err operation no.such.op not allowed");
  EXPECT_EQ(t.keyed("op", "fs.readTextFile", R"({"path":"/etc/hostname"})").rfind("err forbidden path: ", 0), 0u);

  const std::string good = t.key + "\n" + R"({"kind":"op","name":"app.version"})";
  EXPECT_EQ(t.send(good, "https://evil.example/"), outside);
  EXPECT_EQ(t.send(good, "plorvex://other/index.html"), outside);
  EXPECT_EQ(t.send(good, ""), outside);
  EXPECT_EQ(t.send("guess\n" + std::string(R"({"kind":"op","name":"app.version"})")), outside);
  EXPECT_EQ(t.send(R"({"key":")" + t.key + R"(","kind":"op","name":"app.version"})"), outside);
  EXPECT_EQ(t.send(""), outside);  // what the window hands on for a message that is not a string
  EXPECT_EQ(t.keyed("later", "app.version"), std::string("err ") + bridge::kUnknownText);
}

TEST(BridgeHost, EventsWaitUntilThePageListensAndReachOnlyWhatItSubscribed) {
  HostUnderTest t;
  ASSERT_EQ(t.keyed("op", "event.listen", R"({"event":"open-settings"})").rfind("ok ", 0), 0u);
  events::emit("open-settings", "1");
  t.settle();
  EXPECT_TRUE(t.view.scripts.empty());  // held: the page has not said it listens

  EXPECT_EQ(t.keyed("op", "bridge.ready"), "ok null");
  EXPECT_EQ(t.view.scripts, (std::vector<std::string>{emitted("open-settings", "1")}));

  events::emit("open-about", "null");  // no listener
  events::emit("open-settings", "2");
  t.settle();
  EXPECT_EQ(t.view.scripts, (std::vector<std::string>{emitted("open-settings", "1"), emitted("open-settings", "2")}));

  // A new load holds events again until the new page is ready, and forgets the last page's subscriptions.
  t.view.scripts.clear();
  t.host.on_load_started();
  EXPECT_FALSE(t.host.page_listens("open-settings"));
  ASSERT_EQ(t.keyed("op", "event.listen", R"({"event":"open-settings"})").rfind("ok ", 0), 0u);
  events::emit("open-settings", "3");
  t.settle();
  EXPECT_TRUE(t.view.scripts.empty());
  EXPECT_EQ(t.keyed("op", "bridge.ready"), "ok null");
  EXPECT_EQ(t.view.scripts, (std::vector<std::string>{emitted("open-settings", "3")}));

  // Never into anything but the embedded page.
  t.view.scripts.clear();
  t.view.uri = "https://elsewhere.example/";
  events::emit("open-settings", "4");
  t.settle();
  EXPECT_TRUE(t.view.scripts.empty());
}

// While the page runs one call's listeners, the events that come wait and go together in the next call.
TEST(BridgeHost, EventsThatComeWhileThePageIsBusyGoTogetherInTheNextCall) {
  HostUnderTest t;
  ASSERT_EQ(t.keyed("op", "event.listen", R"({"event":"vaviz-stream"})").rfind("ok ", 0), 0u);
  EXPECT_EQ(t.keyed("op", "bridge.ready"), "ok null");
  t.view.slow = true;
  for (const char* payload : {R"({"n":1})", R"({"n":2})", R"({"n":3})"}) events::emit("vaviz-stream", payload);
  t.settle();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1}));
  t.view.finish();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1, 2}));
  // An answer never overtakes the events that came before it: they go at once, beside the call still running.
  events::emit("vaviz-stream", R"({"n":4})");
  t.settle();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(t.keyed("op", "app.version"), "ok \"1.1.6\"");
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1, 2, 1}));
  t.view.slow = false;
  t.view.finish();
  events::emit("vaviz-stream", R"({"n":5})");
  t.settle();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1, 2, 1, 1}));
  std::vector<std::string> all;
  for (int n = 1; n <= 5; ++n) all.push_back(emitted("vaviz-stream", R"({"n":)" + std::to_string(n) + "}"));
  EXPECT_EQ(t.view.scripts, all);
}

// A burst of a streamed body reaches the page a call of at most kDeliveryBytes
// of payloads at a time, in order, each call once the page has run the last;
// an event longer than that goes alone.
TEST(BridgeHost, ABurstOfEventsReachesThePageInCallsOfBoundedSize) {
  HostUnderTest t;
  ASSERT_EQ(t.keyed("op", "event.listen", R"({"event":"vaviz-stream"})").rfind("ok ", 0), 0u);
  EXPECT_EQ(t.keyed("op", "bridge.ready"), "ok null");
  t.view.slow = true;
  const std::size_t quarter = bridge_host::kDeliveryBytes / 4;
  auto payload = [](int n, std::size_t length) { return R"({"n":)" + std::to_string(n) + R"(,"t":")" + std::string(length, 'x') + "\"}"; };
  std::vector<std::string> sent;
  auto emit = [&](int n, std::size_t length) {
    sent.push_back(payload(n, length));
    events::emit("vaviz-stream", sent.back());
  };
  emit(0, 10);  // goes at once, alone
  for (int n = 1; n <= 9; ++n) emit(n, quarter);
  emit(10, 3 * bridge_host::kDeliveryBytes);
  emit(11, 10);
  emit(12, 10);
  t.settle();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1}));
  // Three quarters fit into one call, a fourth with the separators would not.
  std::vector<std::size_t> expected{1, 3, 3, 3, 1, 2};
  for (std::size_t call = 2; call <= expected.size(); ++call) {
    t.view.finish();
    EXPECT_EQ(t.view.calls, std::vector<std::size_t>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(call)));
  }
  t.view.finish();
  EXPECT_EQ(t.view.calls, expected);
  std::vector<std::string> all;
  for (const std::string& p : sent) all.push_back(emitted("vaviz-stream", Json::parse(p).dump()));
  EXPECT_EQ(t.view.scripts, all);
}

// An answer goes only once every event that waited before it has been handed to
// the page, each call within the bound, while the page still runs an earlier call.
TEST(BridgeHost, AnAnswerFollowsEveryEventThatWaitedBeforeIt) {
  HostUnderTest t;
  ASSERT_EQ(t.keyed("op", "event.listen", R"({"event":"vaviz-stream"})").rfind("ok ", 0), 0u);
  EXPECT_EQ(t.keyed("op", "bridge.ready"), "ok null");
  t.view.slow = true;
  const std::string half(bridge_host::kDeliveryBytes / 2, 'y');
  for (int n = 0; n <= 5; ++n) events::emit("vaviz-stream", R"({"n":)" + std::to_string(n) + R"(,"t":")" + half + "\"}");
  t.settle();
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1}));
  std::optional<std::size_t> handed_before_answer;
  t.host.on_message({t.key + "\n" + R"({"kind":"op","name":"app.version","args":{}})", kPage},
                    [&](bool, const std::string&) { handed_before_answer = t.view.scripts.size(); });
  ASSERT_TRUE(pump_until([&] { return handed_before_answer.has_value(); }));
  EXPECT_EQ(*handed_before_answer, 6u);
  EXPECT_EQ(t.view.calls, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1}));
  for (int n = 0; n <= 5; ++n) EXPECT_EQ(t.view.scripts[n].substr(0, 19), R"(vaviz-stream {"n":)" + std::to_string(n));
  t.view.slow = false;
  t.view.finish();
}

// A quit asks the page only while it listens and is the page shown; otherwise the app ends at once.
TEST(BridgeHost, ThePageListensToAnEventOnlyWhileSubscribedAndShown) {
  HostUnderTest t;
  EXPECT_FALSE(t.host.page_listens("quit-requested"));
  const std::string answer = t.keyed("op", "event.listen", R"({"event":"quit-requested"})");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u);
  EXPECT_TRUE(t.host.page_listens("quit-requested"));
  EXPECT_FALSE(t.host.page_listens("open-settings"));
  t.view.uri = "https://elsewhere.example/";
  EXPECT_FALSE(t.host.page_listens("quit-requested"));
  t.view.uri = kPage;
  EXPECT_EQ(t.keyed("op", "event.unlisten", R"({"id":)" + answer.substr(3) + "}"), "ok null");
  EXPECT_FALSE(t.host.page_listens("quit-requested"));
}

TEST(BridgeHost, PiecesEndAtMostTheirLengthOnAndNeverInsideACharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t most;
    std::vector<std::size_t> ends;
  };
  const std::string e_acute = "\xC3\xA9";   // two bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  const std::vector<Case> cases = {
      {"nothing", "", 4, {}},
      {"shorter than a piece", "abc", 4, {3}},
      {"an exact multiple", "abcdefgh", 4, {4, 8}},
      {"a two-byte character across the end", "abc" + e_acute + "d", 4, {3, 6}},
      {"a four-byte character across the end", "ab" + clef + "cd", 4, {2, 6, 8}},
      {"a character as long as a piece", clef + clef, 4, {4, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge_host::piece_ends(c.text, c.most), c.ends) << c.name;
  }
}

// A piece's text as the relay reads it back: an error reply's after the mark,
// or, for a piece that holds a NUL byte, a value reply's.
std::string piece_text(const std::string& reply) {
  const std::string marked = std::string("err ") + bridge_host::kPieceTextMark;
  if (reply.rfind(marked, 0) == 0) return reply.substr(marked.size());
  EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply.substr(0, 80);
  EXPECT_NE(reply.find('\0'), std::string::npos) << "a value reply for a piece an error text could hold";
  return reply.substr(3);
}

// A large answer is held and fetched piece by piece, in order, each piece once.
TEST(BridgeHost, ALargeAnswerReachesThePageInPiecesThatMakeItUpExactly) {
  HostUnderTest t;
  // A script's log line of about 2.5 MB, two-byte characters throughout.
  const std::string held = t.keyed("invoke", "vaviz_run_script",
                                   R"js({"phase":"pre","script":"console.log('a\u00e9'.repeat(850000))","context":{}})js");
  const std::string mark = std::string("ok ") + bridge_host::kHeldMark;
  ASSERT_EQ(held.rfind(mark, 0), 0u) << held.substr(0, 80);
  const std::size_t colon = held.find(':');
  const std::string token = held.substr(mark.size(), colon - mark.size());
  const std::size_t count = std::stoul(held.substr(colon + 1));
  ASSERT_EQ(count, 3u);

  const auto piece = [&](const std::string& of, std::size_t at) {
    return t.keyed("op", bridge_host::kPieceOp, R"({"of":")" + of + R"(","at":)" + std::to_string(at) + "}");
  };
  const std::string refused = std::string("err ") + bridge_host::kNoPieceText;
  EXPECT_EQ(piece(token, 1), refused);  // not before the first
  EXPECT_EQ(piece("0123", 0), refused);
  std::string whole;
  for (std::size_t at = 0; at < count; ++at) {
    const std::string got = piece_text(piece(token, at));
    EXPECT_LE(got.size(), bridge_host::kPieceBytes);
    EXPECT_TRUE(unicode::is_valid_utf8(got));  // each piece becomes a text of its own
    whole += got;
  }
  EXPECT_EQ(piece(token, 0), refused);  // let go of once taken whole
  const Json answer = Json::parse(whole);
  EXPECT_EQ(answer["logs"][0].get<std::string>().size(), 850000u * 3);

  // A long string member of the answer comes as its own text after the head.
  const std::string thrown = t.keyed("invoke", "vaviz_run_script", R"js({"phase":"pre","script":"throw new Error('\u00e9'.repeat(700000))","context":{}})js");
  ASSERT_EQ(thrown.rfind(mark, 0), 0u) << thrown.substr(0, 80);
  const std::string of = thrown.substr(mark.size(), thrown.find(':') - mark.size());
  const std::string counts = thrown.substr(thrown.find(':') + 1);
  ASSERT_EQ(counts.find(',') != std::string::npos, true) << counts;
  const std::size_t in_head = std::stoul(counts);
  const std::size_t in_value = std::stoul(counts.substr(counts.find(',') + 1));
  std::string head;
  std::string value;
  for (std::size_t at = 0; at < in_head + in_value; ++at) (at < in_head ? head : value) += piece_text(piece(of, at));
  const Json parts = Json::parse(head);
  EXPECT_EQ(parts[1], Json::parse(R"(["error"])"));
  EXPECT_TRUE(parts[0]["error"].is_null());
  EXPECT_NE(value.find("\xC3\xA9\xC3\xA9"), std::string::npos);
  EXPECT_GE(value.size(), 1400000u);

  // A new page load lets go of what the last page had yet to fetch.
  const std::string again = t.keyed("invoke", "vaviz_run_script", R"js({"phase":"pre","script":"console.log('b'.repeat(1200000))","context":{}})js");
  const std::string other = again.substr(mark.size(), again.find(':') - mark.size());
  t.host.on_load_started();
  EXPECT_EQ(piece(other, 0), refused);
}

TEST(BridgeHost, LongStringMembersOfAnAnswerObjectTravelAsPlainText) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> head;  // nothing: the answer travels as it is
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"a long body among short members", R"({"status":200,"headers":[["a","0123456789"]],"body":"0123456789","ms":5})",
       R"([{"status":200,"headers":[["a","0123456789"]],"body":null,"ms":5},["body"]])", {"0123456789"}},
      {"escapes decoded, spaces kept", R"( { "b" : "\"\\\n\u00e9\ud834\udd1e!" , "c":"x"} )",
       R"([ { "b" : null , "c":"x"} ,["b"]])", {"\"\\\n\xC3\xA9\xF0\x9D\x84\x9E!"}},
      {"two long members, keys as written", R"({"a\"":"0123456789","n":{"deep":"0123456789"},"z":"9876543210"})",
       R"([{"a\"":null,"n":{"deep":"0123456789"},"z":null},["a\"","z"]])", {"0123456789", "9876543210"}},
      {"only short or nested strings", R"({"a":"short","n":["0123456789"]})", std::nullopt, {}},
      {"not an object", R"(["0123456789"])", std::nullopt, {}},
      {"broken text", R"({"a":"0123456789)", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const std::optional<bridge_host::Lifted> lifted = bridge_host::lift_long_strings(c.text, 8);
    ASSERT_EQ(lifted.has_value(), c.head.has_value()) << c.name;
    if (!lifted) continue;
    EXPECT_EQ(lifted->head, *c.head) << c.name;
    EXPECT_EQ(lifted->values, c.values) << c.name;
    EXPECT_TRUE(Json::accept(lifted->head)) << c.name;
  }
}

namespace {

// A response as the engine shapes it: a body of `size` bytes made of `unit` over and over.
HttpResponse response_of(std::string unit, std::size_t size, bool textual) {
  HttpResponse r;
  r.status = 200;
  r.headers = {{"content-type", textual ? "application/json" : "image/png"}, {"x-long", std::string(70000, 'h')}};
  r.duration_ms = 7;
  std::string body;
  body.reserve(size + size / 3 + (std::size_t{64} << 10));  // as the client reserves a body of announced length
  while (body.size() < size) body += unit;
  body.resize(size);
  if (textual) {
    r.body = std::move(body);
  } else {
    r.body_bytes = std::move(body);
  }
  return r;
}

commands::Reply written(HttpResponse r, std::size_t lift_longer_than) {
  return commands::reply_of(VResult<HttpResponse>(std::move(r)), lift_longer_than);
}

}  // namespace

// An answer whose long members the writer lifts reaches the page as the very
// texts that lifting the whole answer's text afterwards gave.
TEST(BridgeHost, AnAnswerLiftedWhileWrittenIsTheWholeTextLiftedAfterwards) {
  struct Case {
    const char* name;
    std::string unit;
    std::size_t size;
    bool textual = true;
  };
  const std::string json_unit = R"({"id":1,"note":"a \"quoted\" \\ path\n\ttab"},)";
  const std::vector<Case> cases = {
      {"JSON with quotes, backslashes and controls", json_unit, 3u << 20},
      {"characters of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\x01\x7F", 2u << 20},
      {"a NUL and every control", std::string("\0\x1f\x08\x0c\x0d\x0a\"x", 8), 2u << 20},
      {"a four-byte character cut at the end", "\xF0\x9D\x84\x9E", (2u << 20) + 2},
      {"bytes that are not UTF-8 among text", "ab\xC3(\x80\xED\xA0\x80\xF8\x88\x80\x80\x80\xC0\xAF", 2u << 20},
      {"bytes that are not text", std::string("\x89PNG\r\n\x1a\n\0\xff", 10), 2u << 20, false},
      {"a lifted member in an answer under the piece size", json_unit, 300000},
      {"bytes under the piece size", "\x01\x02\xfe", 300000, false},
      {"a member one byte over the lifting length as written", "a", (std::size_t{64} << 10) - 1},
      {"a member of just the lifting length as written", "a", (std::size_t{64} << 10) - 2},
      {"an empty body", "a", 0},
  };
  for (const Case& c : cases) {
    const HttpResponse response = response_of(c.unit, c.size, c.textual);
    const std::string whole = written(response, 0).text;
    commands::Reply lifted = written(response, bridge_host::kLiftBytes);
    EXPECT_TRUE(lifted.ok && lifted.from_writer) << c.name;
    EXPECT_EQ(bridge_host::written_length(lifted), whole.size()) << c.name;
    EXPECT_EQ(commands::joined(lifted).text, whole) << c.name;

    const std::optional<bridge_host::Lifted> after = bridge_host::lift_long_strings(whole, bridge_host::kLiftBytes);
    ASSERT_EQ(!lifted.lifted.empty(), after.has_value()) << c.name;
    if (!after) continue;
    const bridge_host::Lifted now = bridge_host::lifted_answer(std::move(lifted));
    EXPECT_EQ(now.head, after->head) << c.name;
    ASSERT_EQ(now.values.size(), after->values.size()) << c.name;
    for (std::size_t i = 0; i < now.values.size(); ++i) {
      EXPECT_TRUE(now.values[i] == after->values[i]) << c.name << ": value " << i << " differs";
      EXPECT_EQ(unicode::valid_utf8_prefix(now.values[i]), now.values[i].size()) << c.name;  // NUL is UTF-8 here
    }
  }
}

// A lifted text's pieces go out as marked error texts, but for one that holds
// a NUL byte, which an error text cannot carry: that one is a value reply.
TEST(BridgeHost, APieceWithANulByteIsAValueReply) {
  HostUnderTest t(bridge_host::kLiftBytes);
  const std::string held = t.keyed("invoke", "vaviz_run_script",
                                   R"js({"phase":"pre","script":"throw new Error('a'.repeat(1100000) + '\u0000b')","context":{}})js");
  const std::string mark = std::string("ok ") + bridge_host::kHeldMark;
  ASSERT_EQ(held.rfind(mark, 0), 0u) << held.substr(0, 80);
  const std::string token = held.substr(mark.size(), held.find(':') - mark.size());
  std::vector<std::string> replies;
  for (std::size_t at = 0;; ++at) {
    const std::string reply = t.keyed("op", bridge_host::kPieceOp, R"({"of":")" + token + R"(","at":)" + std::to_string(at) + "}");
    if (reply == std::string("err ") + bridge_host::kNoPieceText) break;
    replies.push_back(reply);
  }
  ASSERT_GE(replies.size(), 3u);  // the head, then the log line in two pieces
  const std::string last = replies.back();
  EXPECT_EQ(last.rfind("ok ", 0), 0u);
  EXPECT_TRUE(last.ends_with(std::string("\0b", 2))) << last.substr(last.size() - 10);
  EXPECT_EQ(replies[replies.size() - 2].rfind(std::string("err ") + bridge_host::kPieceTextMark + "aaaa", 0), 0u);
}

// Through the host: the same calls answer with the same pieces whether the
// shell's answers come lifted or whole.
TEST(BridgeHost, AnswersWrittenLiftedReachThePageAsTheSamePieces) {
  HostUnderTest whole;
  HostUnderTest lifting(bridge_host::kLiftBytes);
  const auto pieces = [](HostUnderTest& t, const std::string& args) {
    const std::string first = t.keyed("invoke", "vaviz_run_script", args);
    const std::string mark = std::string("ok ") + bridge_host::kHeldMark;
    if (first.rfind(mark, 0) != 0) return std::vector<std::string>{first};
    const std::string token = first.substr(mark.size(), first.find(':') - mark.size());
    std::vector<std::string> out{first.substr(first.find(':'))};
    std::size_t count = 0;
    for (std::string counts = first.substr(first.find(':') + 1); !counts.empty();) {
      count += std::stoul(counts);
      const std::size_t comma = counts.find(',');
      counts = comma == std::string::npos ? "" : counts.substr(comma + 1);
    }
    for (std::size_t at = 0; at < count; ++at) {
      out.push_back(t.keyed("op", bridge_host::kPieceOp, R"({"of":")" + token + R"(","at":)" + std::to_string(at) + "}"));
    }
    return out;
  };
  for (const std::string args : {
           R"js({"phase":"pre","script":"throw new Error('\u00e9\"'.repeat(700000))","context":{}})js",
           R"js({"phase":"pre","script":"throw new Error('x'.repeat(200000))","context":{}})js",
           R"js({"phase":"pre","script":"console.log('a\u00e9'.repeat(850000))","context":{}})js",
           R"js({"phase":"pre","script":"throw new Error('short')","context":{}})js",
       }) {
    const std::vector<std::string> expected = pieces(whole, args);
    const std::vector<std::string> got = pieces(lifting, args);
    ASSERT_EQ(got.size(), expected.size()) << args;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << args << ": piece " << i;
  }
}
