// The AI assistant against the fake model server (both dialects, pieces cut
// at chosen bytes, answers held open), the real keyring for the provider
// secret and a real tinyproxy for the environment's proxies.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ai/ai.hpp"
#include "ai/chat.hpp"
#include "ai/provider.hpp"
#include "core/secret_store.hpp"
#include "fixtures/fake_provider.hpp"
#include "fixtures/holding_page.hpp"
#include "fixtures/peers.hpp"
#include "fixtures/ports.hpp"
#include "fixtures/raw_heads.hpp"
#include "fixtures/silent_peers.hpp"
#include "../unit/main_loop.hpp"
#include "platform/runtime.hpp"

using namespace qm_vaviz;
using fixtures::FakeProvider;
using fixtures::ProviderAnswer;

namespace {

const std::string kDash = " \u2014 ";

struct Provider {
  FakeProvider server;
  Provider() { server.start(); }
};

AiSettings settings_for(const std::string& base, const std::string& kind, const std::string& auth_kind = "none",
                        std::optional<std::string> model = "m") {
  AiSettings s;
  s.kind = kind;
  s.base_url = base;
  s.auth_kind = auth_kind;
  s.model = std::move(model);
  return s;
}

std::optional<SecretString> secret_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return SecretString(*text);
}

// Flattens a result to one string so a failure shows its error text in place of the list. Brackets
// mark success, which keeps an empty list, "[]", apart from an empty text; a trailing empty name
// shows as a last comma, as in [b,a,b,].
std::string joined(const VResult<std::vector<std::string>>& names) {
  if (!names) return names.error().display();
  std::string out;
  for (const std::string& name : names.value()) out += (out.empty() ? "" : ",") + name;
  return "[" + out + "]";
}

ProviderAnswer json_answer(std::string body, int status = 200) {
  ProviderAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The status is sent and then body bytes without end, so a request to it finishes only when the
// client gives up at one of its caps.
ProviderAnswer endless(int status) {
  ProviderAnswer a;
  a.status = status;
  a.then = ProviderAnswer::Then::Endless;
  return a;
}

// json_text quotes and escapes the text, so a piece may hold quotes or line feeds without breaking
// the one-object-per-line framing that the closing line feed marks.
std::string ndjson(const std::string& text) {
  return "{\"message\":{\"role\":\"assistant\",\"content\":" + json_text(Json(text)) + "},\"done\":false}\n";
}
std::string sse(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json_text(Json(text)) + "}}]}\n\n";
}

// The events a streamed chat emits, as the page would receive them.
class Events {
 public:
  // The handle may be called on the stream's thread while the test waits on its own, hence the
  // lock. It keeps this, so the object must outlive every stream given the handle. An event other
  // than a chunk is recorded as its name in parentheses, which makes an unexpected one break the
  // comparison of texts instead of going unnoticed.
  AppHandle handle() {
    return {[this](std::string name, std::string payload) {
      std::lock_guard lock(mutex_);
      texts_.push_back(name == ai::kChunkEvent ? Json::parse(payload).get<std::string>() : "(" + name + ")");
      changed_.notify_all();
    }};
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return texts_.size() >= count; });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// A streamed chat on its own thread, started under the Stop count of now.
std::future<VResult<Unit>> start_stream(const AiSettings& settings, Events& events) {
  // Read on the caller's thread before the task exists: if the task read it, a Stop pressed
  // between this call and the thread's start would already be in the count and the stream would
  // not notice it.
  const std::uint64_t started_under = ai::CANCEL.load();
  // settings is copied but events is captured by reference, so events must live until the future
  // is done. The future of std::async waits in its destructor, so declare events before it.
  return std::async(std::launch::async, [settings, &events, started_under] {
    return ai::chat_stream(settings, std::nullopt, "sys", "hi", events.handle(), started_under);
  });
}

std::string outcome(const VResult<Unit>& result) { return result ? "null" : result.error().display(); }

// Asks for a free port and leaves it unused, so a connection to it is refused.
std::string closed_base() { return "http://127.0.0.1:" + std::to_string(fixtures::free_port()); }

// The destructor unsets the variable instead of restoring an earlier value, so it suits names that
// are unset to begin with, which clear_proxy_environment sees to. setenv changes the whole
// process, so nothing else may read the environment at that time.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace

TEST(AiModels, BothDialectsWithEachAuthKindSendExactlyTheirHeader) {
  Provider p;
  // YWRhOnB3 is the Base64 of ada:pw and Og== of a lone colon, so basic sends a header even with
  // neither name nor secret, while bearer without a secret sends none. A blank secret is still
  // sent: "Bearer " plus one space. The kinds match by exact letter case, so "Bearer" and "BASIC"
  // act like none.
  const struct {
    const char* kind;
    const char* auth_kind;
    std::optional<std::string> username;
    std::optional<std::string> secret;
    std::vector<std::string> authorization;  // as the provider saw it
  } cases[] = {
      {"ollama", "none", "ada", "pw", {}},
      {"ollama", "basic", "ada", "pw", {"Basic YWRhOnB3"}},
      {"openai", "basic", std::nullopt, std::nullopt, {"Basic Og=="}},
      {"openai", "bearer", std::nullopt, "sk-1", {"Bearer sk-1"}},
      {"ollama", "bearer", std::nullopt, " ", {"Bearer  "}},
      {"openai", "bearer", std::nullopt, std::nullopt, {}},
      {"ollama", "Bearer", std::nullopt, "sk-1", {}},
      {"openai", "BASIC", "ada", "pw", {}},
  };
  for (const auto& c : cases) {
    const bool openai = std::string(c.kind) == "openai";
    p.server.reset();
    p.server.answer("GET", openai ? "/v1/models" : "/api/tags",
                    json_answer(openai ? R"({"object":"list","data":[{"id":"a","owned_by":"me"},{"id":"b"}]})"
                                       : R"({"models":[{"name":"a","size":1},{"name":"b"}]})"));
    AiSettings s = settings_for(p.server.base(), c.kind, c.auth_kind);
    s.username = c.username;
    const std::string what = std::string(c.kind) + " " + c.auth_kind;
    EXPECT_EQ(joined(ai::list_models(s, secret_of(c.secret))), "[a,b]") << what;
    // One request and no more: the list is fetched without a probe or a second try.
    ASSERT_EQ(p.server.requests().size(), 1u) << what;
    const fixtures::SeenRequest seen = p.server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, openai ? "/v1/models" : "/api/tags");
    EXPECT_EQ(seen.values("Authorization"), c.authorization) << what;
    EXPECT_TRUE(seen.body.empty());
  }
}

TEST(AiModels, NamesAsListedAndThePathsBehindTheBase) {
  Provider p;
  p.server.answer("GET", "/v1/models", json_answer(R"({"data":[{"id":"b"},{"id":"a","x":null},{"id":"b"},{"id":""}]})"));
  EXPECT_EQ(joined(ai::list_models(settings_for(p.server.base() + "///", "openai"), std::nullopt)), "[b,a,b,]");
  p.server.answer("GET", "/api/tags", json_answer(R"({"models":[]})"));
  // "OpenAI" is not "openai", so the call speaks the ollama dialect and asks /api/tags.
  EXPECT_EQ(joined(ai::list_models(settings_for(p.server.base() + "/", "OpenAI"), std::nullopt)), "[]");
  // Only trailing slashes are taken off the base; a /v1 already in it stays, and the dialect's own
  // path follows, giving /v1/v1/models.
  p.server.answer("GET", "/v1/v1/models", json_answer(R"({"data":[{"id":"c"}]})"));
  EXPECT_EQ(joined(ai::list_models(settings_for(p.server.base() + "/v1", "openai"), std::nullopt)), "[c]");
  const auto seen = p.server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[1].target, "/api/tags");
  EXPECT_EQ(seen[2].target, "/v1/v1/models");
}

TEST(AiModels, ErrorTexts) {
  Provider p;
  const std::string base = p.server.base();
  const std::string reach = "http error: could not reach the provider: ";
  const std::string unexpected = "http error: unexpected model list: ";
  // A base of slashes alone counts as none, but one of blanks or without a scheme is tried and
  // fails as unreachable. The columns point at the brace that closes the object lacking the field:
  // {"data":[{"id":"a"}]} is 21 characters long, and in the second list the object without id
  // closes at character 32. prefix_only leaves the wording after the expected beginning open.
  const struct {
    std::string base_url;
    const char* kind;
    std::optional<ProviderAnswer> answer;
    std::string message;
    bool prefix_only;
  } cases[] = {
      {closed_base(), "ollama", std::nullopt, reach + "Failed to connect to 127.0.0.1 port", true},
      {"   ", "ollama", std::nullopt, reach, true},
      {base.substr(std::string("http://").size()), "ollama", std::nullopt, reach, true},  // no scheme
      {"", "ollama", std::nullopt, "http error: no provider URL configured", false},
      {"/", "openai", std::nullopt, "http error: no provider URL configured", false},
      {base, "ollama", json_answer("busy", 599),
       "http error: provider returned 599 <unknown status code>" + kDash + "check the URL and credentials", false},
      {base, "openai", json_answer("{}", 401),
       "http error: provider returned 401 Unauthorized" + kDash + "check the URL and credentials", false},
      {base, "ollama", json_answer(R"({"data":[{"id":"a"}]})"), unexpected + "missing field `models` at line 1 column 21",
       false},
      {base, "openai", json_answer(R"({"data":[{"id":"a"},{"name":"b"}]})"),
       unexpected + "missing field `id` at line 1 column 32", false},
      {base, "ollama", json_answer(R"({"models":[{"name":null}]})"), unexpected + "invalid type: null", true},
      {base, "ollama", json_answer(R"({"models":[{"name":7}]})"), unexpected + "invalid type: integer `7`", true},
      {base, "ollama", json_answer(R"({"models":[],"models":[]})"), unexpected + "duplicate field `models`", true},
      {base, "ollama", json_answer(R"({"models":["a"]})"), unexpected + "invalid type: string \"a\"", true},
      {base, "ollama", json_answer(R"({"models":[]} x)"), unexpected + "trailing characters", true},
      {base, "ollama", json_answer("not json"), unexpected, true},
      {base, "ollama", endless(200), unexpected + "the answer is larger than 16 MiB", false},
  };
  for (const auto& c : cases) {
    p.server.reset();
    // The path is scripted for the dialect under test; rows without an answer are expected to fail
    // before one is needed.
    if (c.answer) p.server.answer("GET", std::string(ai::models_path(c.kind == std::string("openai")
                                                                           ? ai::Dialect::OpenAi
                                                                           : ai::Dialect::Ollama)),
                                  *c.answer);
    const std::string got = joined(ai::list_models(settings_for(c.base_url, c.kind), std::nullopt));
    if (c.prefix_only) {
      EXPECT_TRUE(got.starts_with(c.message)) << got << "\n  wanted: " << c.message;
    } else {
      EXPECT_EQ(got, c.message) << c.base_url;
    }
  }
  // The endless list above was left by the client at the cap.
  EXPECT_TRUE(p.server.wait_client_left(0));
}

TEST(AiModels, ABearerSecretThatIsNoHeaderValueFailsWhenSendingAndSendsNothing) {
  Provider p;
  // A line feed inside the value would end the Authorization line and begin another, so it has to
  // be refused before the request goes out; the empty request list confirms that.
  const auto listed = ai::list_models(settings_for(p.server.base(), "openai", "bearer"), SecretString(std::string("a\nb")));
  EXPECT_EQ(joined(listed), "http error: could not reach the provider: invalid value for header \"Authorization\": "
                            "it holds a control character");
  EXPECT_TRUE(p.server.requests().empty());
}

// The provider secret in the real keyring.
TEST(AiSecret, StoredTypedAndRemoved) {
  Provider p;
  const AiSettings bearer = settings_for(p.server.base(), "ollama", "bearer");
  // Returns the Authorization values of the newest request, so each call shows which secret won:
  // nullopt and "" fall back to the keyring, other text is used as typed.
  auto list_with = [&](std::optional<std::string> typed) {
    p.server.answer("GET", "/api/tags", json_answer(R"({"models":[]})"));
    const auto listed = ai::list_models_with(bearer, typed);
    EXPECT_TRUE(listed.ok()) << listed.error().display();
    return p.server.requests().back().values("Authorization");
  };
  using Values = std::vector<std::string>;
  ASSERT_TRUE(ai::set_secret("   ").ok());  // blanks are a secret, stored as they are
  EXPECT_EQ(secret_store::get(settings::kAiSecretAccount).value()->view(), "   ");
  // Three stored blanks after "Bearer " make four spaces in a row; trimming anywhere on the way
  // would show here.
  EXPECT_EQ(list_with(std::nullopt), Values{"Bearer    "});
  EXPECT_EQ(list_with(""), Values{"Bearer    "}) << "an empty typed secret uses the stored one";
  EXPECT_EQ(list_with("typed"), Values{"Bearer typed"});
  EXPECT_EQ(secret_store::get(settings::kAiSecretAccount).value()->view(), "   ") << "a typed secret is never stored";
  ASSERT_TRUE(ai::set_secret("").ok());
  // Setting an empty secret removes the entry, so the lookup succeeds and holds nothing.
  EXPECT_FALSE(secret_store::get(settings::kAiSecretAccount).value().has_value());
  EXPECT_TRUE(ai::set_secret("").ok()) << "removing what is not there succeeds";
  EXPECT_EQ(list_with(std::nullopt), Values{});
}

TEST(AiChat, NothingIsSentWithoutABaseOrAModel) {
  Provider p;
  const std::string no_model = "http error: no model selected \u2014 pick one in Settings";
  // The base is checked before the model: the third row lacks both and gets the message about the
  // URL. An empty model counts as none.
  const struct {
    AiSettings settings;
    std::string message;
  } cases[] = {
      {settings_for(p.server.base(), "ollama", "none", std::nullopt), no_model},
      {settings_for(p.server.base(), "openai", "none", ""), no_model},
      {settings_for("//", "openai", "none", std::nullopt), "http error: no provider URL configured"},
      {settings_for("", "ollama", "none", "m"), "http error: no provider URL configured"},
  };
  for (const auto& c : cases) {
    const auto answered = ai::chat(c.settings, std::nullopt, "s", "u");
    EXPECT_EQ(answered ? answered.value() : answered.error().display(), c.message);
    Events events;
    EXPECT_EQ(outcome(start_stream(c.settings, events).get()), c.message);
  }
  EXPECT_TRUE(p.server.requests().empty());
}

TEST(AiChat, OneShotRequestsAndAnswers) {
  Provider p;
  p.server.answer("POST", "/api/chat", json_answer(R"({"message":{"role":"assistant","content":"Hi \u00e9"},"done":true})"));
  auto answered = ai::chat(settings_for(p.server.base() + "//", "ollama", "bearer", "llama3"),
                           SecretString(std::string("sk")), "be brief", "hello");
  ASSERT_TRUE(answered.ok()) << answered.error().display();
  EXPECT_EQ(answered.value(), "Hi \xC3\xA9");
  const fixtures::SeenRequest seen = p.server.requests()[0];
  EXPECT_EQ(seen.method + " " + seen.target, "POST /api/chat");
  // Compared byte for byte: keys sorted, the system message before the user's, and an explicit
  // stream false in this dialect. The openai body further down carries no stream key at all.
  EXPECT_EQ(seen.body, R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],)"
                       R"("model":"llama3","stream":false})");
  EXPECT_EQ(seen.values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.values("Authorization"), std::vector<std::string>{"Bearer sk"});

  const AiSettings openai = settings_for(p.server.base(), "openai");
  // Three answers are queued for the same path and given out in order, one for each of the chats
  // below.
  p.server.answer("POST", "/v1/chat/completions", json_answer(R"({"choices":[{"message":{"content":"yes"}}]})"));
  p.server.answer("POST", "/v1/chat/completions", json_answer(R"({"choices":[]})"));
  p.server.answer("POST", "/v1/chat/completions", json_answer("not json"));
  EXPECT_EQ(ai::chat(openai, std::nullopt, "", "q").value(), "yes");
  EXPECT_EQ(p.server.requests()[1].body,
            R"({"messages":[{"content":"","role":"system"},{"content":"q","role":"user"}],"model":"m"})");
  // An empty list of choices is an empty answer, not an error; a body that does not parse is one.
  EXPECT_EQ(ai::chat(openai, std::nullopt, "", "q").value(), "");
  auto bad = ai::chat(openai, std::nullopt, "", "q");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().display().starts_with("http error: bad model response: ")) << bad.error().display();
}

TEST(AiChat, RefusalsUnreachableModelsAndCappedBodies) {
  Provider p;
  const AiSettings ollama = settings_for(p.server.base(), "ollama");
  // Each call makes one request, and wait_client_left counts requests from 0: the endless 500 is
  // the third call, hence index 2, and the endless 200 is index 3. Adding a call further up shifts
  // both.
  auto failure = [&](ProviderAnswer answer) {
    p.server.answer("POST", "/api/chat", std::move(answer));
    const auto answered = ai::chat(ollama, std::nullopt, "s", "u");
    return answered ? "answered " + answered.value() : answered.error().display();
  };
  EXPECT_EQ(failure(json_answer(std::string(500, 'e'), 401)),
            "http error: model returned 401 Unauthorized" + kDash + std::string(200, 'e'));
  EXPECT_EQ(failure(json_answer("", 503)), "http error: model returned 503 Service Unavailable" + kDash);
  // Endless bodies: the refusal is read only as far as its cap, the answer fails at its own.
  EXPECT_EQ(failure(endless(500)), "http error: model returned 500 Internal Server Error" + kDash + std::string(200, 'x'));
  EXPECT_TRUE(p.server.wait_client_left(2));
  // Unlike a refusal, a 200 cannot be used in part: a cut-off JSON body would not parse, so
  // reaching the cap is an error.
  EXPECT_EQ(failure(endless(200)), "http error: bad model response: the answer is larger than 16 MiB");
  EXPECT_TRUE(p.server.wait_client_left(3));

  const auto unreachable = ai::chat(settings_for(closed_base(), "openai"), std::nullopt, "s", "u");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().display().starts_with("http error: could not reach the model: Failed to connect"))
      << unreachable.error().display();
}

TEST(AiChat, OneShotChatsIgnoreStops) {
  Provider p;
  ProviderAnswer held = json_answer(R"({"message":{"content":"still here"}})");
  // The answer is held until release, so the Stop falls while the chat is surely waiting for it.
  held.hold_head = true;
  p.server.answer("POST", "/api/chat", held);
  auto answered = std::async(std::launch::async, [&] {
    return ai::chat(settings_for(p.server.base(), "ollama"), std::nullopt, "s", "u");
  });
  ASSERT_TRUE(p.server.wait_for_requests(1));
  ai::cancel_streams();
  p.server.release();
  const auto got = answered.get();
  EXPECT_EQ(got ? got.value() : got.error().display(), "still here");
}

TEST(AiStream, SplitCharactersArriveWholeInBothDialects) {
  Provider p;
  // "café ☕" with the é and the ☕ each cut in the middle by separate writes.
  const std::string cafe = "caf\xC3\xA9 \xE2\x98\x95";
  const std::string role_only = "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
  struct Case {
    const char* kind;
    const char* path;
    std::string body;
    std::vector<std::string> texts;
  };
  // Lines that are no JSON, pieces with empty text, a delta with only a role, SSE comment lines
  // and the closing [DONE] give no event, so both dialects yield the same three texts.
  const Case cases[] = {
      {"ollama", "/api/chat", ndjson("Bonjour ") + ndjson(cafe) + "not json\n" + ndjson("") + ndjson(" fin"),
       {"Bonjour ", cafe, " fin"}},
      {"openai", "/v1/chat/completions", role_only + sse("Bonjour ") + sse(cafe) + ": ping\n" + sse(" fin") +
                                            "data: [DONE]\n\n",
       {"Bonjour ", cafe, " fin"}},
      // A last line that no line feed ends is still handled.
      {"ollama", "/api/chat", ndjson("a") + R"({"message":{"content":"last"}})", {"a", "last"}},
  };
  for (const Case& c : cases) {
    p.server.reset();
    ProviderAnswer answer;
    answer.content_type = std::string(c.kind) == "openai" ? "text/event-stream" : "application/x-ndjson";
    answer.body = c.body;
    // é takes two bytes and ☕ three, so a cut one byte into the first and two into the second
    // leaves an incomplete character at the end of a write. This finds them only while json_text
    // leaves non-ASCII unescaped; the last row has none and goes out uncut.
    const std::size_t accent = c.body.find("\xC3\xA9");
    if (accent != std::string::npos) answer.cuts = {accent + 1, c.body.find("\xE2\x98\x95") + 2};
    p.server.answer("POST", c.path, answer);
    Events events;
    EXPECT_EQ(outcome(start_stream(settings_for(p.server.base(), c.kind), events).get()), "null") << c.kind;
    EXPECT_EQ(events.texts(), c.texts) << c.kind;
    const auto seen = p.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Checks the ending so that both dialects are seen to ask for a stream; the one-shot openai
    // body leaves that key out.
    EXPECT_TRUE(seen[0].body.ends_with(R"("model":"m","stream":true})")) << seen[0].body;
  }
}

TEST(AiStream, StopMidStreamEndsTheEventsAndTheStream) {
  Provider p;
  ProviderAnswer held;
  held.body = ndjson("one") + ndjson("two");
  held.cuts = {ndjson("one").size()};
  held.then = ProviderAnswer::Then::Hold;
  p.server.answer("POST", "/api/chat", held);
  Events events;
  auto stream = start_stream(settings_for(p.server.base(), "ollama"), events);
  // Both pieces must be in before the Stop, or the exact list below would depend on timing.
  ASSERT_TRUE(events.wait_for(2));
  ai::cancel_streams();
  // A stopped stream ends as a success with nothing, not as an error.
  EXPECT_EQ(outcome(stream.get()), "null");
  EXPECT_EQ(events.texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(p.server.wait_client_left(0)) << "the held answer's connection was closed";

  // A Stop while no stream runs does not reach the next one.
  ai::cancel_streams();
  p.server.answer("POST", "/api/chat", json_answer(ndjson("next")));
  Events later;
  EXPECT_EQ(outcome(start_stream(settings_for(p.server.base(), "ollama"), later).get()), "null");
  EXPECT_EQ(later.texts(), std::vector<std::string>{"next"});
}

TEST(AiStream, AFloodingProviderIsReadOnlyAsFastAsThePageTakesThePieces) {
  Provider p;
  ProviderAnswer flood;
  std::string lines;
  // One round is 64 lines of 1,059 bytes each, 1,000 of them text, or 67,776 bytes, repeated until
  // the client leaves; four rounds already pass 262,144, the number handed to the page below.
  for (int i = 0; i < 64; ++i) lines += ndjson(std::string(1000, 'w'));
  flood.body = lines;
  flood.then = ProviderAnswer::Then::Repeat;
  p.server.answer("POST", "/api/chat", flood);
  const fixtures::HoldingPage page;
  const AppHandle app = page.handle();
  const std::uint64_t started_under = ai::CANCEL.load();
  auto stream = std::async(std::launch::async, [&] {
    return ai::chat_stream(settings_for(p.server.base(), "ollama"), std::nullopt, "sys", "hi", app, started_under);
  });
  page.expect_bounded_then_resumed(std::size_t{256} << 10, "the stream");
  // Stop ends a stream that waits for the page, too.
  ai::cancel_streams();
  EXPECT_EQ(outcome(stream.get()), "null");
  EXPECT_TRUE(p.server.wait_client_left(0));
}

TEST(AiStream, AStopBeforeTheFirstPieceStillStopsThatStream) {
  Provider p;
  ProviderAnswer late;
  late.body = ndjson("never") + ndjson("shown");
  // Not even the response head is sent until release, so the Stop comes while the stream has seen
  // nothing of the answer.
  late.hold_head = true;
  p.server.answer("POST", "/api/chat", late);
  Events events;
  auto stream = start_stream(settings_for(p.server.base(), "ollama"), events);
  ASSERT_TRUE(p.server.wait_for_requests(1));
  ai::cancel_streams();  // pressed while the model has not yet answered
  p.server.release();
  EXPECT_EQ(outcome(stream.get()), "null");
  EXPECT_TRUE(events.texts().empty()) << ::testing::PrintToString(events.texts());
}

TEST(AiStream, FailuresWhileReceivingRefusalsAndTheLineCap) {
  Provider p;
  const AiSettings ollama = settings_for(p.server.base(), "ollama");
  auto streamed = [&](ProviderAnswer answer, std::vector<std::string>* texts = nullptr) {
    p.server.answer("POST", "/api/chat", std::move(answer));
    Events events;
    const std::string result = outcome(start_stream(ollama, events).get());
    if (texts) *texts = events.texts();
    return result;
  };
  // The connection is cut after one whole line: that piece has been emitted and stays, and the
  // stream then ends in an error. It must not read "could not reach", since the model had
  // answered.
  ProviderAnswer cut = json_answer(ndjson("kept"));
  cut.then = ProviderAnswer::Then::Cut;
  std::vector<std::string> texts;
  const std::string broken = streamed(cut, &texts);
  EXPECT_TRUE(broken.starts_with("http error: ") && broken.find("could not reach") == std::string::npos) << broken;
  EXPECT_EQ(texts, std::vector<std::string>{"kept"});

  EXPECT_EQ(streamed(json_answer(R"({"error":"model \"m\" not found"})", 404)),
            "http error: model returned 404 Not Found" + kDash + R"({"error":"model \"m\" not found"})");
  // The body never has a line feed, so the text waiting for one would grow without bound if the
  // client set no cap.
  EXPECT_EQ(streamed(endless(200)), "http error: the model sent a line longer than 1 MiB");
  EXPECT_TRUE(p.server.wait_client_left(2));

  Events none;
  const std::string unreachable = outcome(start_stream(settings_for(closed_base(), "openai"), none).get());
  EXPECT_TRUE(unreachable.starts_with("http error: could not reach the model: ")) << unreachable;
}

// The environment's proxies, upper and lower case, through a real tinyproxy.
TEST(AiProxies, EnvironmentVariablesInEitherCase) {
  clear_proxy_environment();
  fixtures::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ok()) << "tinyproxy did not start";
  Provider p;
  // A client behind an HTTP proxy asks for the full URL, so the proxy's log holds GET with the
  // base in front of the path; a direct request leaves no trace there.
  const std::string line = "GET " + p.server.base() + "/api/tags";
  // The log only grows, so a request went through the proxy when the number of matches rose since
  // the last call.
  std::size_t seen = 0;
  auto through_proxy = [&] {
    p.server.answer("GET", "/api/tags", json_answer(R"({"models":[{"name":"m"}]})"));
    EXPECT_EQ(joined(ai::list_models(settings_for(p.server.base(), "ollama"), std::nullopt)), "[m]");
    std::size_t now = 0;
    const std::string log = proxy.log();
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++now;
    const bool through = now > seen;
    seen = now;
    return through;
  };
  EXPECT_FALSE(through_proxy());
  {
    ScopedEnv upper("HTTP_PROXY", proxy.url());
    EXPECT_TRUE(through_proxy()) << "upper case";
    // Declared inside the same block, so HTTP_PROXY is still set while the exemption holds; the
    // host matches the second entry of the list.
    ScopedEnv exempt("NO_PROXY", "example.com,127.0.0.1");
    EXPECT_FALSE(through_proxy()) << "NO_PROXY exempts the host";
  }
  {
    ScopedEnv lower("http_proxy", proxy.url());
    EXPECT_TRUE(through_proxy()) << "lower case";
  }
  {
    ScopedEnv all("ALL_PROXY", proxy.url());
    EXPECT_TRUE(through_proxy()) << "ALL_PROXY";
  }
}

// A provider that answers with a redirect to another origin would have the
// whole prompt re-sent there: the call ends instead, naming the redirect; a
// redirect on the provider's own origin is followed as before.
TEST(AiChat, NoRedirectToAnotherOriginIsFollowed) {
  Provider other;
  other.server.answer("POST", "/api/chat", json_answer(R"({"message":{"content":"elsewhere"},"done":true})"));
  httplib::Server first;
  first.Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    // Status and target come from the query, so one handler serves every kind of redirect.
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", req.get_param_value("to"));
  });
  std::string followed_body;
  first.Post("/here/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    followed_body = req.body;
    res.set_content(R"({"message":{"content":"same origin"},"done":true})", "application/json");
  });
  const int port = first.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { first.listen_after_bind(); });
  while (!first.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const char* status : {"307", "308", "302"}) {
    // The chat appends /api/chat to its base, and the trailing "&x=" swallows it: the target
    // becomes /api/chat?status=307&to=...&x=/api/chat, so the path stays the handler's and the
    // value of to stays whole.
    const std::string to = other.server.base() + "/api/chat";
    // The query rides on the path of the base: the handler reads it from there.
    const auto answered = ai::chat(settings_for(base + "/api/chat?status=" + std::string(status) + "&to=" + to + "&x=", "ollama"),
                                   std::nullopt, "sys", "the prompt");
    ASSERT_FALSE(answered.ok()) << status;
    EXPECT_EQ(answered.error().display(), "http error: could not reach the model: the provider redirected to " + to +
                                              ", another origin: the redirect is not followed")
        << status;
  }
  EXPECT_TRUE(other.server.requests().empty()) << "the prompt reached the other origin";
  const auto same = ai::chat(settings_for(base + "/api/chat?status=307&to=/here/api/chat&x=", "ollama"), std::nullopt,
                             "sys", "the prompt");
  ASSERT_TRUE(same.ok()) << same.error().display();
  EXPECT_EQ(same.value(), "same origin");
  EXPECT_NE(followed_body.find("the prompt"), std::string::npos) << "a 307 keeps the body on its own origin";
  // listen_after_bind returns only after stop, so joining first would wait for ever.
  first.stop();
  serving.join();
}

namespace {

// What the provider answers on its own origin, under /here.
std::string same_origin_answer(const std::string& path) {
  // The closing line feed lets one body serve both chats: JSON for the one-shot reader, a finished
  // line for the streamed one.
  return path.ends_with("/api/tags") ? R"({"models":[{"name":"same origin"}]})"
                                     : "{\"message\":{\"content\":\"same origin\"},\"done\":true}\n";
}

}  // namespace

// A provider's redirect is followed on its own origin only, whatever its head
// says: two Location headers (the other origin first or last, in any letter
// case, one of them empty), a path without a scheme, user information, a
// folded line; for every redirect status and for the one-shot chat, the
// streamed chat and the model list alike. The other origin hears nothing.
TEST(AiChat, NoRedirectHeadSendsAnythingToAnotherOrigin) {
  Provider other;
  other.server.answer("POST", "/api/chat", json_answer(R"({"message":{"content":"elsewhere"},"done":true})"));
  other.server.answer("GET", "/api/tags", json_answer(R"({"models":[{"name":"elsewhere"}]})"));
  const std::string there = other.server.base();
  const std::string there_host = there.substr(std::string("http:").size());  // //127.0.0.1:P
  struct Shape {
    const char* name;
    std::string locations;  // the Location lines, {rest} standing for the path after /cN
    bool same_origin_answer = false;  // the one Location the client may read stays on the origin
  };
  const Shape shapes[] = {
      {"other origin first", "Location: " + there + "{rest}\r\nLocation: /here{rest}\r\n"},
      {"other origin last", "Location: /here{rest}\r\nLocation: " + there + "{rest}\r\n"},
      {"letter case", "location: " + there + "{rest}\r\nLOCATION: /here{rest}\r\n"},
      {"empty first", "Location:\r\nLocation: " + there + "{rest}\r\n"},
      {"no scheme", "Location: " + there_host + "{rest}\r\n"},
      {"user information", "Location: http://u:p@" + there.substr(7) + "{rest}\r\n"},
      {"two on the origin", "Location: /here{rest}\r\nLocation: /here{rest}\r\n"},
      {"folded", "Location: /here{rest}\r\n " + there + "{rest}\r\n", true},
      {"three", "Location: /here{rest}\r\nLocation: /here{rest}\r\nLocation: " + there + "{rest}\r\n"},
  };
  std::vector<std::string> heads;
  std::vector<std::pair<std::string, bool>> cases;  // name, may be answered on the origin
  // Five statuses by nine shapes give 45 heads. heads and cases are filled in step, since base(c)
  // below selects a head by the same index that names the case.
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const Shape& shape : shapes) {
      heads.push_back("HTTP/1.1 " + std::to_string(status) + " Moved\r\n" + shape.locations);
      cases.emplace_back(std::to_string(status) + " " + shape.name, shape.same_origin_answer);
    }
  }
  fixtures::RawHeads first(heads, same_origin_answer);
  Events events;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& [name, may_answer] = cases[c];
    const AiSettings settings = settings_for(first.base(c), "ollama");
    const auto chat = ai::chat(settings, std::nullopt, "sys", "the prompt");
    const auto streamed = start_stream(settings, events).get();
    const auto listed = ai::list_models(settings, std::nullopt);
    if (may_answer) {
      EXPECT_EQ(chat.ok() ? chat.value() : chat.error().display(), "same origin") << name;
      EXPECT_EQ(outcome(streamed), "null") << name;
      EXPECT_EQ(joined(listed), "[same origin]") << name;
      continue;
    }
    ASSERT_FALSE(chat.ok()) << name << ": " << chat.value();
    EXPECT_TRUE(chat.error().display().starts_with("http error: could not reach the model: the provider "))
        << name << ": " << chat.error().display();
    EXPECT_NE(chat.error().display().find("the redirect is not followed"), std::string::npos) << name;
    // The refusal names the target, so user information in the Location must be left out of the
    // text shown.
    EXPECT_EQ(chat.error().display().find("u:p@"), std::string::npos) << name;
    EXPECT_NE(outcome(streamed).find("the redirect is not followed"), std::string::npos) << name << outcome(streamed);
    EXPECT_NE(joined(listed).find("the redirect is not followed"), std::string::npos) << name << joined(listed);
  }
  EXPECT_TRUE(other.server.requests().empty()) << "the other origin was reached: " << other.server.requests().size();
  // 45 cases with three calls each mean at least 135 requests at the provider; this shows that the
  // refusals came from its answers and not from calls that never went out. Followed redirects add
  // more.
  EXPECT_GE(first.lines().size(), cases.size() * 3);
}

namespace {

// Redirect heads as a hostile provider writes them: a 3xx (after interim 1xx
// heads or none) whose Location lines have lines between them that look like
// status lines, folded lines, other letter cases, blanks and tabs around the
// name, empty values. Each dimension is gone through whole; the others turn
// with it.
struct HostileHead {
  std::string head;
  std::string what;
  bool two_locations;  // else its one Location stays on the origin, under /here
  bool colon_less = false;  // a line between them has no colon and is no folded line
};

// Walks the CRLF-ended lines; blank and folded ones, which start with a space or tab, do not
// count. "HTTP/1.1 200 OK" gives true, "HTTP/x: y" and " HTTP/1.1 200 OK" give false. Text after
// the last CRLF is not looked at.
bool has_colon_less_line(const std::string& lines) {
  for (std::size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = lines.substr(at, end - at);
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' && line.find(':') == std::string::npos) return true;
  }
  return false;
}

std::vector<HostileHead> hostile_heads(const std::string& elsewhere) {
  // Interim heads may carry Locations of their own, elsewhere or under /here; these must neither
  // be followed nor counted with those of the final head.
  const std::vector<std::string> interims = {
      "",
      "HTTP/1.1 100 Continue\r\n\r\n",
      "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\nLocation: " + elsewhere + "\r\n\r\n",
      "HTTP/1.1 100 Continue\r\nLocation: /here/interim\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n",
  };
  // libcurl refuses a header line without a colon ("Header without colon"): a
  // head with one is followed nowhere by libcurl's own doing.
  const std::vector<std::string> between = {
      "HTTP/x: y\r\n",
      "HTTP/1.1: 200 OK\r\n",
      "HTTP/1.1 302 Found: x\r\n",
      "http/2:200\r\n",
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 302 Found\r\n",
      "HTTP/2 200\r\n",
      "http/1.1 200 OK\r\n",
      "HTTP/1.0 100 Continue\r\n",
      "HTTP/x: y\r\nHTTP/1.1 200 OK\r\nHTTP/2: 3\r\n",
      " HTTP/1.1 200 OK\r\n",
      "\tfolded: line\r\n",
      " \r\n",
      "X-Pad: 1\r\n",
      "",
  };
  const std::vector<std::string> names = {"Location", "location", "LOCATION", "LoCaTiOn", "Location ", "Location\t"};
  const std::vector<std::string> after_names = {": ", ":", ":\t", ":  \t ", ": \t"};
  // The first Location varies while the second is always under /here, so the refusal also covers
  // pairs that never leave the origin, an empty first value and one with a blank behind it.
  const std::vector<std::string> first_values = {elsewhere, "", "/here{rest}", elsewhere + " "};
  const int statuses[] = {301, 302, 303, 307, 308};
  // Four interims by fifteen middles by four first values, plus one single-Location head for each
  // interim, make 244 heads.
  std::vector<HostileHead> heads;
  std::size_t turn = 0;
  for (const std::string& interim : interims) {
    for (const std::string& middle : between) {
      for (const std::string& first : first_values) {
        // The name changes with every turn and the separator after every six, so 30 turns cover
        // all their pairs. Turn 7 gives "location" with ":" for the first line, "LOCATION" for the
        // second and status 303.
        const std::string& name = names[turn % names.size()];
        const std::string& colon = after_names[turn / names.size() % after_names.size()];
        const std::string second = names[(turn + 1) % names.size()] + colon + "/here{rest}";
        const std::string status = std::to_string(statuses[turn % 5]);
        ++turn;
        heads.push_back({interim + "HTTP/1.1 " + status + " Moved\r\n" + name + colon + first + "\r\n" + middle +
                             second + "\r\n",
                         "", true, has_colon_less_line(middle)});
      }
    }
    // One Location in the final head, whatever the interim heads named: followed on the origin.
    heads.push_back({interim + "HTTP/1.1 302 Found\r\nHTTP/x: y\r\nLocation: /here{rest}\r\nHTTP/1.1: 200 OK\r\n", "", false});
  }
  for (HostileHead& h : heads) {
    // Makes a head printable on one line for failure messages; the replacements contain no CRLF or
    // tab, so both loops come to an end.
    h.what = h.head;
    for (std::size_t at; (at = h.what.find("\r\n")) != std::string::npos;) h.what.replace(at, 2, "|");
    for (std::size_t at; (at = h.what.find('\t')) != std::string::npos;) h.what.replace(at, 1, "<tab>");
  }
  return heads;
}

}  // namespace

// Only libcurl's own status lines begin a head: whatever stands between two
// Location lines, the head has two and is followed nowhere, not even on the
// provider's own origin; a final head with one Location is followed there,
// however many Location lines the interim heads before it had.
TEST(AiChat, AHeadWithTwoLocationLinesIsFollowedNowhereWhateverStandsBetweenThem) {
  const std::vector<HostileHead> heads = hostile_heads("http://127.0.0.1:1/evil");
  std::vector<std::string> written;
  for (const HostileHead& h : heads) written.push_back(h.head);
  fixtures::RawHeads provider(written, same_origin_answer);
  std::size_t followed = 0;
  for (std::size_t c = 0; c < heads.size(); ++c) {
    const AiSettings settings = settings_for(provider.base(c), "ollama");
    const auto chat = ai::chat(settings, std::nullopt, "sys", "the prompt");
    const auto listed = ai::list_models(settings, std::nullopt);
    if (!heads[c].two_locations) {
      ++followed;
      EXPECT_EQ(chat.ok() ? chat.value() : chat.error().display(), "same origin") << heads[c].what;
      EXPECT_EQ(joined(listed), "[same origin]") << heads[c].what;
      continue;
    }
    // A line without a colon makes libcurl fail the transfer before the redirect is judged, so
    // that text is expected instead of the count of Locations.
    const std::string refusal = heads[c].colon_less ? ": Header without colon"
                                                    : " with 2 Location headers: the redirect is not followed";
    EXPECT_NE((chat.ok() ? chat.value() : chat.error().display()).find(refusal), std::string::npos)
        << heads[c].what << " -> " << (chat.ok() ? chat.value() : chat.error().display());
    EXPECT_NE(joined(listed).find(refusal), std::string::npos) << heads[c].what << " -> " << joined(listed);
  }
  std::size_t at_here = 0;
  // Only request lines that ask for a path under /here count. Four heads are meant to be followed,
  // by a chat and a model list each, so eight are due; one more would mean another redirect was
  // followed, an interim one included.
  for (const std::string& line : provider.lines()) at_here += line.find(" /here") != std::string::npos ? 1 : 0;
  EXPECT_EQ(at_here, followed * 2) << "a head with two Location lines was followed";
}

// Streamed chats hung on providers that stop, by the thousand, beside model
// lists and one-shot chats hung likewise: they hold no thread each, a chat
// with a live provider is answered beside them, and a Stop ends every stream
// (the one whose provider sent a token, too) while the others hang on until
// their provider leaves.
TEST(AiHungStreams, HoldNoThreadEachAndEndWithAStop) {
  using fixtures::SilentPeer;
  Provider live;
  for (const std::size_t count : {50u, 500u, 2000u}) {
    SilentPeer mute(SilentPeer::Kind::Mute);
    // Sends a full head and one line and then nothing, so half of the streams hang after a token
    // and half before any answer.
    SilentPeer token(SilentPeer::Kind::HeadOnly,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n" + ndjson("one"));
    const auto base_of = [](const SilentPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); };
    struct Seen {
      std::atomic<std::size_t> tokens{0}, streams_ended{0}, others_ended{0};
      std::mutex lock;
      std::vector<std::string> outcomes;
    };
    // Shared ownership: tasks may still be running when an ASSERT leaves the test early, and their
    // copies keep the counters alive.
    auto seen = std::make_shared<Seen>();
    const AppHandle app{[seen](std::string name, std::string payload) {
      if (name == ai::kChunkEvent && payload == "\"one\"") ++seen->tokens;
    }};
    const std::size_t threads_before = fixtures::thread_count();
    // One count for all streams, read before the first is spawned, so the single Stop below
    // reaches even a stream that started late.
    const std::uint64_t started_under = ai::CANCEL.load();
    const std::size_t others = count / 10;
    for (std::size_t i = 0; i < count; ++i) {
      // Even numbers go to the mute peer and odd ones to the other, count / 2 each, which is the
      // number of tokens waited for.
      const AiSettings settings = settings_for(base_of(i % 2 == 0 ? mute : token), "ollama");
      runtime::spawn([settings, app, seen, started_under] {
        const std::string result = outcome(ai::chat_stream(settings, std::nullopt, "sys", "hi", app, started_under));
        std::lock_guard guard(seen->lock);
        seen->outcomes.push_back(result);
        // Raised after the push and under the lock, so once it equals count the outcomes are all
        // there and can be read without locking.
        ++seen->streams_ended;
      });
    }
    for (std::size_t i = 0; i < others; ++i) {
      // These hang on the mute peer alone, so stopping it ends all of them; they alternate between
      // model lists and one-shot chats.
      const AiSettings settings = settings_for(base_of(mute), "openai");
      runtime::spawn([settings, seen, i] {
        if (i % 2 == 0) {
          (void)ai::list_models(settings, std::nullopt);
        } else {
          (void)ai::chat(settings, std::nullopt, "sys", "hi");
        }
        ++seen->others_ended;
      });
    }
    const auto connected = [&] { return mute.accepted() + token.accepted(); };
    // Threads are counted only when every call has connected and every token has come; for 2,000
    // streams that is 2,200 connections and 1,000 tokens. Measured earlier, calls not yet started
    // would make the number look small.
    ASSERT_TRUE(pump_until([&] { return connected() >= count + others && seen->tokens >= count / 2; },
                           std::chrono::seconds(60)))
        << count << ": " << connected() << " connected, " << seen->tokens << " tokens";
    // The limit grows with the worker cap and not with count, whereas a thread for each hung call
    // would add count + others.
    EXPECT_LT(fixtures::thread_count(), threads_before + runtime::worker_cap() + 16) << count << " hung chats";
    live.server.answer("POST", "/api/chat", json_answer(R"({"message":{"role":"assistant","content":"here"},"done":true})"));
    const VResult<std::string> beside = ai::chat(settings_for(live.server.base(), "ollama"), std::nullopt, "sys", "hi");
    EXPECT_EQ(beside ? beside.value() : beside.error().display(), "here") << count;
    EXPECT_EQ(seen->streams_ended.load(), 0u);

    ai::cancel_streams();
    ASSERT_TRUE(pump_until([&] { return seen->streams_ended == count; }, std::chrono::seconds(60)))
        << seen->streams_ended << " of " << count << " streams stopped";
    for (const std::string& result : seen->outcomes) EXPECT_EQ(result, "null");
    EXPECT_EQ(seen->others_ended.load(), 0u) << "what no Stop ends hangs on";
    // With Stop having no effect on them, the peer's leaving is what ends the lists and one-shot
    // chats.
    mute.stop();
    EXPECT_TRUE(pump_until([&] { return seen->others_ended == others; }, std::chrono::seconds(60)))
        << seen->others_ended << " of " << others;
  }
}
