// The AI assistant's own rules: decoding and cutting streamed answers, the
// content of each dialect's lines and replies, the Authorization header, the
// provider base, the request body and the refusal text.

#include <gtest/gtest.h>

#include "ai/chat.hpp"
#include "ai/provider.hpp"
#include "ai/stream_text.hpp"

using namespace qm_vaviz;
using ai::Dialect;

namespace {

using Steps = std::vector<std::vector<std::string>>;

// An OpenAI-style event line and an Ollama-style NDJSON line carrying `text`.
std::string sse(const std::string& text) {
  // json_text quotes and escapes the text, so a quote inside it cannot end the string early. Six
  // bytes follow the text: the closing quote, }}]} and the line feed. The split character case
  // below counts on that.
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + json_text(Json(text)) + "}}]}\n";
}
std::string ndjson(const std::string& text) {
  // Seventeen bytes follow the text, from the closing quote to the line feed. The case that cuts a
  // four-byte character counts its offsets back over them, so a change to this tail moves those
  // cuts.
  return "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":" + json_text(Json(text)) + "},\"done\":false}\n";
}

// What each piece yields, and last what the end of the body yields.
Steps read_stream(Dialect dialect, const std::vector<std::string>& pieces) {
  // One reader takes all the pieces, because an unfinished line or character has to carry over to
  // the next one. The result has one entry more than there are pieces, and an entry is empty when
  // its piece completed no text. The calls to value() are unchecked, so only input the reader
  // accepts belongs here.
  ai::StreamReader reader(dialect);
  Steps steps;
  for (const std::string& piece : pieces) steps.push_back(reader.piece(piece).value());
  steps.push_back(reader.end().value());
  return steps;
}

// `text` cut at the byte offsets given.
std::vector<std::string> cut(const std::string& text, std::vector<std::size_t> offsets) {
  // The offsets must ascend and lie within the text, since at - start is unsigned and would wrap.
  // Each offset adds one piece: cut("abcdef", {2, 5}) gives "ab", "cde" and "f".
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (const std::size_t at : offsets) {
    pieces.push_back(text.substr(start, at - start));
    start = at;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Sets just the two fields the header cases vary; the others keep their defaults.
AiSettings auth_settings(const std::string& auth_kind, std::optional<std::string> username) {
  AiSettings s;
  s.auth_kind = auth_kind;
  s.username = std::move(username);
  return s;
}

}  // namespace

// An unfinished sequence is held back, and its piece yields an empty string, until later bytes
// settle it. FF can start nothing and is replaced at once, while E0 80 waits for the next piece
// and then costs one replacement character for each byte. A valid but unfinished E2 82 at the end
// becomes a single replacement.
TEST(AiStreamText, PiecesDecodeIntoWholeCharacters) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;  // one a piece, then what the end gives
  } cases[] = {
      {{"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!", ""}},
      {{"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC", ""}},
      {{"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80", ""}},
      {{"\xC3\xA9"}, {"\xC3\xA9", ""}},
      {{"a\xFF", "b"}, {"a\xEF\xBF\xBD", "b", ""}},
      {{"\xE0\x80", "A"}, {"", "\xEF\xBF\xBD\xEF\xBF\xBD" "A", ""}},  // no E0 80 can ever become a character
      {{"ok\xE2\x82"}, {"ok", "\xEF\xBF\xBD"}},                          // a character the body never finished
      {{"\xF0\x9F\x98\x80", "\x80"}, {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", ""}},
  };
  // Each case needs its own decoder, as held bytes would otherwise leak into the next. An entry is
  // recorded even when it is empty, so the comparison also fixes when a character comes out, not
  // just the joined text.
  for (const auto& c : cases) {
    ai::Utf8Pieces decoder;
    std::vector<std::string> texts;
    for (const std::string& piece : c.pieces) texts.push_back(decoder.decode(piece));
    texts.push_back(decoder.finish());
    EXPECT_EQ(texts, c.texts) << ::testing::PrintToString(c.pieces);
  }
}

// Text comes out only for a complete line whose first choice has a non-empty string as its delta
// content. Other lines are skipped without an error, and [DONE] does not stop the reader: the end
// of the body does.
TEST(AiStreamText, OpenAiStyleLines) {
  const std::string done = "data: [DONE]\n";
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    // One inner list a piece, then one for the end, so {{"x"}, {}} means that a single piece gave
    // "x" and the end added nothing. In the split character case, size() - 5 lies one byte past
    // "caf", between C3 and A9.
    Steps steps;
  } cases[] = {
      {"data and a blank, data alone, the bare object",
       {sse("a") + "data:{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n" + "{\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n"},
       {{"a", "b", "c"}, {}}},
      {"[DONE] in its three forms is skipped and the stream goes on",
       {done + "data:[DONE]\n" + "[DONE]\n" + sse("after")},
       {{"after"}, {}}},
      {"a first delta with only a role, empty and null content, a number",
       {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n" + sse("") +
        "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n" + "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n" +
        "data: {\"choices\":[]}\n" + sse("x")},
       {{"x"}, {}}},
      {"event, id and comment lines, blank lines",
       {"event: message\nid: 7\n: keep-alive\n\n\r\n" + sse("y")},
       {{"y"}, {}}},
      {"a line cut in three is handled once, when its line feed comes",
       cut(sse("split"), {5, 20}),
       {{}, {}, {"split"}, {}}},
      {"CR LF line ends", {"data: {\"choices\":[{\"delta\":{\"content\":\"crlf\"}}]}\r\n"}, {{"crlf"}, {}}},
      {"text that is not JSON in the middle is skipped",
       {sse("one") + "data: {not json\n" + sse("two")},
       {{"one", "two"}, {}}},
      {"content is not trimmed", {sse("  spaced  ")}, {{"  spaced  "}, {}}},
      {"a last line without a line feed is handled at the end",
       {sse("first") + "data: {\"choices\":[{\"delta\":{\"content\":\"last\"}}]}"},
       {{"first"}, {"last"}}},
      {"a character split between pieces arrives whole",
       cut(sse("caf\xC3\xA9"), {sse("caf").size() - 5}),
       {{}, {"caf\xC3\xA9"}, {}}},
  };
  // Both dialects go through read_stream, so splitting, decoding and JSON extraction are tested
  // together.
  for (const auto& c : cases) EXPECT_EQ(read_stream(Dialect::OpenAi, c.pieces), c.steps) << c.what;
}

// Here a line has to be a bare JSON object. One that starts with "data:" is therefore not JSON and
// is skipped, and an error object in the stream yields no text instead of a failure.
TEST(AiStreamText, OllamaStyleLines) {
  const std::string closing = "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n";
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    // In the four-byte case the text starts 17 bytes before the end of the empty line, so size() -
    // 16, - 15 and - 14 cut after its first, second and third byte. Only the fourth piece brings
    // the line feed, and with it the character.
    Steps steps;
  } cases[] = {
      {"each line's message content; the closing object emits nothing",
       {ndjson("Hel") + ndjson("lo") + closing},
       {{"Hel", "lo"}, {}}},
      {"no prefix is taken off", {"data: {\"message\":{\"content\":\"x\"}}\n" + ndjson("y")}, {{"y"}, {}}},
      {"an error object, a line that is not JSON, content of another type",
       {"{\"error\":\"model not found\"}\nnot json\n{\"message\":{\"content\":[1]}}\n{\"message\":\"x\"}\n" + ndjson("z")},
       {{"z"}, {}}},
      {"a line cut between pieces", cut(ndjson("whole"), {10}), {{}, {"whole"}, {}}},
      {"a four-byte character cut after each byte",
       cut(ndjson("\xF0\x9F\x98\x80"), {ndjson("").size() - 16, ndjson("").size() - 15, ndjson("").size() - 14}),
       {{}, {}, {}, {"\xF0\x9F\x98\x80"}, {}}},
      {"a last line without a line feed", {ndjson("a") + "{\"message\":{\"content\":\"b\"}}"}, {{"a"}, {"b"}}},
      {"a blank last line", {ndjson("a") + "  \r"}, {{"a"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stream(Dialect::Ollama, c.pieces), c.steps) << c.what;
}

// The limit covers both a line still waiting for its line feed and one that arrives whole, so a
// sender cannot make the buffer grow by never ending a line.
TEST(AiStreamText, LinesLongerThanTheLimitAreRefused) {
  const std::string message = "the model sent a line longer than 8 bytes";
  {
    // Seven bytes and a line feed come out as a line, and the eight bytes after it wait, exactly
    // at the limit. The ninth, in the next push, goes over it.
    ai::LineSplitter lines(8);
    EXPECT_EQ(lines.push("1234567\n12345678").value(), std::vector<std::string>{"1234567"});
    auto over = lines.push("9");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), message);
  }
  {
    ai::LineSplitter lines(8);
    // The refusal replaces the whole result, so the short "ok" line in the same push is not
    // returned either.
    auto whole = lines.push("123456789\nok\n");  // a complete line counts as well
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), message);
  }
  ai::StreamReader reader(Dialect::Ollama);
  // One byte past the limit with no line feed shows that the reader passes the splitter's error
  // on. The message gives this limit in MiB, where the small one above is in bytes.
  auto endless = reader.piece(std::string(ai::kMaxLine + 1, 'x'));
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "the model sent a line longer than 1 MiB");
}

// Only the first choice counts, and the content is kept untrimmed. A reply of the wrong shape, or
// of the other dialect, gives an empty answer and not an error.
TEST(AiStreamText, OneShotAnswers) {
  const struct {
    Dialect dialect;
    const char* reply;
    const char* answer;
  } cases[] = {
      {Dialect::OpenAi, R"({"choices":[{"message":{"role":"assistant","content":"A"}},{"message":{"content":"B"}}]})", "A"},
      {Dialect::OpenAi, R"({"choices":[]})", ""},
      {Dialect::OpenAi, R"({"choices":{"message":{"content":"A"}}})", ""},
      {Dialect::OpenAi, R"({"choices":[{"message":{"content":7}}]})", ""},
      {Dialect::OpenAi, R"({"choices":[{"message":"A"}]})", ""},
      {Dialect::OpenAi, R"({"message":{"content":"A"}})", ""},
      {Dialect::Ollama, R"({"message":{"role":"assistant","content":" B "},"done":true})", " B "},
      {Dialect::Ollama, R"({"message":{"content":null}})", ""},
      {Dialect::Ollama, R"({"choices":[{"message":{"content":"A"}}]})", ""},
      {Dialect::Ollama, R"([1,2])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::answer_content(c.dialect, Json::parse(c.reply)), c.answer) << c.reply;
}

// Basic encodes username:secret in Base64 and treats a missing part as empty, so it adds a header
// even with neither: ":" becomes Og==. Bearer needs a secret that is not empty, though a single
// blank will do. Kinds are matched by exact case, and an unknown kind adds nothing.
TEST(AiProvider, AuthorizationHeaderOfEachKind) {
  using Secret = std::optional<std::string>;
  const struct {
    const char* auth_kind;
    std::optional<std::string> username;
    Secret secret;
    const char* header;  // nullptr: none
  } cases[] = {
      {"basic", "ada", "pw", "Basic YWRhOnB3"},
      {"basic", std::nullopt, std::nullopt, "Basic Og=="},  // a lone colon
      {"basic", std::nullopt, "pw", "Basic OnB3"},
      {"basic", "ada", "", "Basic YWRhOg=="},
      {"basic", "\xC3\xA9", "p:w", "Basic w6k6cDp3"},
      {"bearer", "ada", "sk-1", "Bearer sk-1"},
      {"bearer", std::nullopt, " ", "Bearer  "},
      {"bearer", std::nullopt, "", nullptr},
      {"bearer", std::nullopt, std::nullopt, nullptr},
      {"Bearer", std::nullopt, "sk", nullptr},
      {"BASIC", "ada", "pw", nullptr},
      {"none", "ada", "pw", nullptr},
      {"", std::nullopt, "pw", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<SecretString> secret;
    if (c.secret) secret = SecretString(*c.secret);
    ai::ProviderRequest request;
    // A header already in place shows that with_auth keeps what it is given and adds its own
    // behind it.
    request.headers.push_back({"Content-Type", SecretString(std::string("application/json"))});
    request = ai::with_auth(std::move(request), auth_settings(c.auth_kind, c.username), secret);
    const std::string what = std::string(c.auth_kind) + " / " + c.secret.value_or("(none)");
    // Has to be an ASSERT: with the header missing, headers[1] below would read past the end.
    ASSERT_EQ(request.headers.size(), c.header ? 2u : 1u) << what;
    EXPECT_EQ(request.headers[0].name, "Content-Type") << "appended after the request's own";
    if (c.header) {
      EXPECT_EQ(request.headers[1].name, "Authorization") << what;
      EXPECT_EQ(request.headers[1].value.view(), c.header) << what;
    }
  }
}

TEST(AiProvider, BaseAndDialect) {
  const struct {
    const char* base_url;
    const char* base;  // nullptr: the configuration error
  } bases[] = {
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"http://host:1///", "http://host:1"},
      {"https://host/v1/", "https://host/v1"},
      {"   ", "   "},
      {" http://host/ ", " http://host/ "},
      {"/", nullptr},
      {"///", nullptr},
      {"", nullptr},
  };
  for (const auto& c : bases) {
    AiSettings s;
    s.base_url = c.base_url;
    VResult<std::string> base = ai::provider_base(s);
    if (c.base) {
      ASSERT_TRUE(base.ok()) << c.base_url;
      EXPECT_EQ(base.value(), c.base);
    } else {
      ASSERT_FALSE(base.ok()) << c.base_url;
      EXPECT_EQ(base.error().display(), "http error: no provider URL configured");
    }
  }
  // Only the exact text "openai" selects that dialect; other case, a leading blank or an empty
  // kind falls back to Ollama.
  for (const auto& [kind, dialect] : std::vector<std::pair<const char*, Dialect>>{
           {"openai", Dialect::OpenAi}, {"OpenAI", Dialect::Ollama}, {" openai", Dialect::Ollama},
           {"", Dialect::Ollama}, {"ollama", Dialect::Ollama}}) {
    AiSettings s;
    s.kind = kind;
    EXPECT_EQ(ai::dialect_of(s), dialect) << kind;
  }
}

TEST(AiChat, RequestBodies) {
  // Bodies are compared as text, so key order matters: content before role, then messages, model,
  // stream. The system message is sent even when its content is empty.
  const std::string messages = R"({"messages":[{"content":"","role":"system"},{"content":"hi \"you\"","role":"user"}],)";
  EXPECT_EQ(ai::chat_body(Dialect::Ollama, "llama3", "", "hi \"you\"", false),
            messages + R"("model":"llama3","stream":false})");
  // Without streaming, the OpenAI style leaves the stream key out, while the Ollama style above
  // writes false explicitly.
  EXPECT_EQ(ai::chat_body(Dialect::OpenAi, "gpt", "", "hi \"you\"", false), messages + R"("model":"gpt"})");
  EXPECT_EQ(ai::chat_body(Dialect::Ollama, "llama3", "", "hi \"you\"", true),
            messages + R"("model":"llama3","stream":true})");
  EXPECT_EQ(ai::chat_body(Dialect::OpenAi, "gpt", "", "hi \"you\"", true), messages + R"("model":"gpt","stream":true})");
}

// The quoted body is cut to 200 characters, not bytes, and bytes that are not UTF-8 are replaced.
// A status without a known reason gets a placeholder, and an empty body still leaves the dash and
// its blank.
TEST(AiChat, RefusalTexts) {
  std::string accents;
  // 300 two-byte characters make 600 bytes. The expected 400 bytes are 200 whole characters; a cut
  // by bytes would keep only 100.
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  const struct {
    std::uint16_t status;
    std::string body;
    std::string message;
  } cases[] = {
      {401, std::string(500, 'a'), "http error: model returned 401 Unauthorized \u2014 " + std::string(200, 'a')},
      {503, "", "http error: model returned 503 Service Unavailable \u2014 "},
      {599, "busy", "http error: model returned 599 <unknown status code> \u2014 busy"},
      {404, accents, "http error: model returned 404 Not Found \u2014 " + accents.substr(0, 400)},
      {500, "bad \xFF byte", "http error: model returned 500 Internal Server Error \u2014 bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::model_refused(c.status, c.body).display(), c.message) << c.status;
}
