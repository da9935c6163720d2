// Bridge messages of every shape: served, refused as coming from outside, or
// answered with an error, and never a crash.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_message.hpp"

using namespace qm_vaviz;

namespace {

const std::string kKey = "0123456789abcdef";

// "invoke <name> <args>", "op <name> <args>", "outside: <text>" or "error: <text>".
std::string decoded(const std::string& text, bool page_shown = true) {
  Result<bridge::Call, bridge::Refusal> call = bridge::decode(text, kKey, page_shown);
  if (!call) return (call.error().from_outside ? "outside: " : "error: ") + call.error().text;
  const char* kind = call->kind == bridge::Call::Kind::Invoke ? "invoke " : "op ";
  return kind + call->name + " " + json_text(codec::to_value(call->args));
}

// The key's line, then the object holding `rest` (written with a leading comma).
std::string with_key(const std::string& rest) { return kKey + "\n{" + (rest.empty() ? rest : rest.substr(1)) + "}"; }

}  // namespace

TEST(BridgeMessage, ServesWellFormedMessagesWithTheKey) {
  EXPECT_EQ(decoded(with_key(R"(,"kind":"invoke","name":"vaviz_status","args":{"a":1})")), R"(invoke vaviz_status {"a":1})");
  EXPECT_EQ(decoded(with_key(R"(,"kind":"op","name":"app.version")")), "op app.version {}");
  // Arguments of any type reach the command, whose decoders judge them.
  EXPECT_EQ(decoded(with_key(R"(,"kind":"invoke","name":"x","args":[1])")), "invoke x [1]");
  EXPECT_EQ(decoded(with_key(R"(,"kind":"invoke","name":"x","args":null)")), "invoke x null");
}

TEST(BridgeMessage, RefusesOrAnswersMessagesOfAnyOtherShape) {
  const std::string outside = std::string("outside: ") + bridge::kOutsideText;
  const std::string unknown = std::string("error: ") + bridge::kUnknownText;
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      // Not from the page's script: refused before anything else is read.
      {"", outside},
      {"not json", outside},
      {"\xff\xfe", outside},
      {"[]", outside},
      {"\"text\"", outside},
      {"null", outside},
      {R"({"kind":"invoke","name":"vaviz_status"})", outside},
      // The key inside the object, as a message was once written, counts for nothing.
      {R"({"key":"0123456789abcdef","kind":"invoke","name":"vaviz_status"})", outside},
      // A key that is not this process's whole key, or not ended by its line feed.
      {"0123456789abcdeF\n{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      {"0123456789abcde\n{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      {"0123456789abcdef{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      {"0123456789abcdef \n{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      {"\n0123456789abcdef\n{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      {"0123456789abcdef", outside},
      {"\n{\"kind\":\"invoke\",\"name\":\"vaviz_status\"}", outside},
      // With the key, but not a message the bridge knows.
      {with_key(""), unknown},
      {with_key(R"(,"kind":1,"name":"vaviz_status")"), unknown},
      {with_key(R"(,"kind":null,"name":"vaviz_status")"), unknown},
      {with_key(R"(,"kind":"call","name":"vaviz_status")"), unknown},
      {with_key(R"(,"kind":"invoke")"), unknown},
      {with_key(R"(,"kind":"invoke","name":7)"), unknown},
      {with_key(R"(,"kind":"op","name":{"a":"b"})"), unknown},
      {with_key(R"(,"kind":["invoke"],"name":["x"])"), unknown},
      {kKey + "\n[]", unknown},
      {kKey + "\nnull", unknown},
      {with_key(R"(,"kind":"invoke","name":"vaviz_status","key":"other")"), "invoke vaviz_status {}"},
      // With the key, but not JSON after it.
      {kKey + "\n", "error: invalid bridge message: invalid JSON"},
      {kKey + "\nnot json", "error: invalid bridge message: invalid JSON"},
      {kKey + "\n{\"kind\":\"op\",\"name\":\"app.version\"} trailing", "error: invalid bridge message: invalid JSON"},
      // Nested deeper than any arguments may be: refused while reading.
      {with_key(R"(,"kind":"invoke","name":"x","args":)" + std::string(100000, '[') + std::string(100000, ']')),
       "error: invalid bridge message: recursion limit exceeded"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.result) << c.text.substr(0, 120);
}

TEST(BridgeMessage, ArgumentsMayNestAsDeepAsTheCommandLayerAllows) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(decoded(with_key(R"(,"kind":"invoke","name":"x","args":)" + deepest)), "invoke x " + deepest);
  EXPECT_EQ(decoded(with_key(R"(,"kind":"invoke","name":"x","args":[)" + deepest + "]")),
            "error: invalid bridge message: recursion limit exceeded");
}

TEST(BridgeMessage, AnswersNothingWhileAnotherPageIsShown) {
  EXPECT_EQ(decoded(with_key(R"(,"kind":"op","name":"app.version")"), false),
            std::string("outside: ") + bridge::kOutsideText);
}
