// The parse helper for outside text and the writers that leave the native side.
#include <gtest/gtest.h>

#include <string>

#include "platform/json_codec.hpp"

using namespace qm_vaviz;

namespace {

std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

// "ok <compact text>" or the fault's text.
std::string parsed(const std::string& text, int max_depth = kMaxJsonDepth) {
  Result<Json, JsonFault> value = parse_json(text, max_depth);
  return value ? "ok " + json_text(value.value()) : json_fault_text(value.error());
}

}  // namespace

TEST(ParseJson, CountsNestingWhileReading) {
  struct Case {
    std::string text;
    int max_depth;
    std::string result;
  };
  const Case cases[] = {
      {arrays(127), kMaxJsonDepth, "ok " + arrays(127)},
      {objects(127), kMaxJsonDepth, "ok " + objects(127)},
      {arrays(128), kMaxJsonDepth, "recursion limit exceeded"},
      {objects(128), kMaxJsonDepth, "recursion limit exceeded"},
      {"[" + objects(127) + "]", kMaxJsonDepth, "recursion limit exceeded"},
      {"[" + objects(127) + "]", kMaxJsonDepth + 1, "ok [" + objects(127) + "]"},
      // Far deeper than any stack would allow a recursive copy of: refused at the 128th bracket.
      {arrays(1000000), kMaxJsonDepth, "recursion limit exceeded"},
      {std::string(10000000, '['), kMaxJsonDepth, "recursion limit exceeded"},
      {std::string(100000, '[') + "x", kMaxJsonDepth, "recursion limit exceeded"},
      {"1", 0, "ok 1"},
      {"[]", 0, "recursion limit exceeded"},
      {R"({"b":[1,{"c":null}],"a":"x"})", kMaxJsonDepth, R"(ok {"a":"x","b":[1,{"c":null}]})"},
      {R"({"a":1,"a":2})", kMaxJsonDepth, R"(ok {"a":2})"},
      {"", kMaxJsonDepth, "invalid JSON"},
      {"not json", kMaxJsonDepth, "invalid JSON"},
      {"[1,]", kMaxJsonDepth, "invalid JSON"},
      {"{} {}", kMaxJsonDepth, "invalid JSON"},
      {"\"\xff\"", kMaxJsonDepth, "invalid JSON"},
      {arrays(5).substr(0, 7), kMaxJsonDepth, "invalid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text, c.max_depth), c.result) << c.text.substr(0, 80);
}

// Every writer gives UTF-8: each maximal invalid sequence becomes U+FFFD,
// NUL stays an escape, valid text passes unchanged.
TEST(JsonWriters, WriteOnlyUtf8) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91\""},
      {"\xff\xfe.local", "\"\xEF\xBF\xBD\xEF\xBF\xBD.local\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},
      {"\xE2\x82 b", "\"\xEF\xBF\xBD b\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("n\0l\xff", 4), "\"n\\u0000l\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    codec::Writer writer;
    writer.string(c.text);
    const std::string compact = writer.take();
    EXPECT_EQ(compact, c.written) << c.text;
    EXPECT_EQ(json_text(Json(c.text)), c.written) << c.text;
    EXPECT_EQ(json_text(OrderedJson::array({c.text})), "[" + c.written + "]") << c.text;
    // What is written reads back.
    EXPECT_TRUE(codec::parse_text(compact).ok()) << compact;
  }
}

TEST(JsonWriters, KeysAndKeptValuesToo) {
  codec::Writer writer;
  writer.begin_object();
  writer.key("k\xff");
  writer.value(Json::object({{"v\xfe", "w\xfd"}}));
  writer.end_object();
  EXPECT_EQ(writer.take(), "{\"k\xEF\xBF\xBD\":{\"v\xEF\xBF\xBD\":\"w\xEF\xBF\xBD\"}}");
}
