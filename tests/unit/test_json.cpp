// The parse helper for outside text and the writers that leave the native side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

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
      // A NUL ends nothing: the text after it is still part of what was given.
      {std::string("{\"a\":1}\0garbage", 15), kMaxJsonDepth, "invalid JSON"},
      {std::string("[1]\0", 4), kMaxJsonDepth, "invalid JSON"},
      {std::string("\"a\0b\"", 5), kMaxJsonDepth, "invalid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text, c.max_depth), c.result) << c.text.substr(0, 80);
}

namespace {

// A node written out with every kind and position it holds, so that two trees
// print alike only when they are alike (an unsigned 1 and a signed 1 differ).
std::string shape(const codec::Node& node) {
  using Kind = codec::Node::Kind;
  std::string out = node.pos.known() || node.end.known() ? "@" : "";
  switch (node.kind) {
    case Kind::Null: return out + "null";
    case Kind::Bool: return out + (node.boolean ? "true" : "false");
    case Kind::Int: return out + "i" + std::to_string(node.integer);
    case Kind::Uint: return out + "u" + std::to_string(node.unsigned_integer);
    case Kind::Double: {
      char digits[40];
      std::snprintf(digits, sizeof digits, "d%.17g", node.number);
      return out + digits;
    }
    case Kind::String: return out + "s" + std::to_string(node.text.size()) + ":" + node.text;
    case Kind::Array: {
      out += "[";
      for (const codec::Node& item : node.items) out += shape(item) + ",";
      return out + "]";
    }
    case Kind::Object: {
      out += "{";
      for (const auto& [key, member] : node.members) out += std::to_string(key.size()) + ":" + key + "=" + shape(member) + ",";
      return out + "}";
    }
  }
  return out;
}

// The node the former path made: the text parsed as a value, then turned into nodes.
std::string through_value(const std::string& text, int max_depth) {
  Result<Json, JsonFault> value = parse_json(text, max_depth);
  return value ? shape(codec::from_value(std::move(value.value()))) : json_fault_text(value.error());
}

std::string straight(const std::string& text, int max_depth) {
  Result<codec::Node, JsonFault> node = codec::parse_value_text(text, max_depth);
  return node ? shape(node.value()) : json_fault_text(node.error());
}

}  // namespace

// Arguments are read from the message's text straight into nodes; the tree
// must be the one the parsed value gave, and every refusal the same.
TEST(ParseValueText, ReadsTextAsTheParsedValueHeldIt) {
  struct Case {
    std::string text;
    int max_depth = kMaxJsonDepth;
  };
  std::string wide = "{";
  for (int i = 300; i > 0; --i) wide += "\"k" + std::to_string(i % 97) + "\":" + std::to_string(i) + ",";
  wide += "\"k\":[]}";
  const Case cases[] = {
      // Nesting at, over and far over the limit, of both kinds, and a limit of 0.
      {arrays(127)},
      {objects(127)},
      {arrays(128)},
      {objects(128)},
      {"[" + objects(127) + "]"},
      {"[" + objects(127) + "]", kMaxJsonDepth + 1},
      {arrays(1000000)},
      {std::string(100000, '[') + "x"},
      {"1", 0},
      {"[]", 0},
      // Numbers: signed, unsigned, at and past 64 bits, -0, exponents, forms JSON refuses.
      {"[0,-0,-0.0,1,-1,9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809]"},
      {"[18446744073709551615,18446744073709551616,1e400,-1e400,1e-400,0.1,1E2,1e+2,2.5e-3]"},
      {"[123456789012345678901234567890,-123456789012345678901234567890]"},
      {"[01]"}, {"[1.]"}, {"[.5]"}, {"[+1]"}, {"[-]"}, {"[0x10]"}, {"[NaN]"}, {"[Infinity]"}, {"[1e]"},
      // Strings: escapes, surrogate pairs, lone and reversed surrogates, control bytes, bad UTF-8.
      {R"(["\u0041\u00e9\u20ac","\ud83d\ude00","\/\b\f\n\r\t\"\\","\u0000"])"},
      {R"(["\ud800"])"}, {R"(["\udc00"])"}, {R"(["\ude00\ud83d"])"}, {R"(["\ud83d\u0041"])"}, {R"(["\ud83dx"])"},
      {R"(["\u12"])"}, {R"(["\x41"])"}, {R"(["\u00zz"])"},
      {"[\"a\tb\"]"}, {"[\"a\nb\"]"}, {"[\"\x01\"]"},
      {"[\"\xff\"]"}, {"[\"\xc3\"]"}, {"[\"\xc0\xaf\"]"}, {"[\"\xed\xa0\x80\"]"}, {"[\"\xf4\x90\x80\x80\"]"},
      {"[\"caf\xc3\xa9 \xf0\x9f\x94\x91\"]"},
      {"\xef\xbb\xbf[1]"},
      // Objects: keys out of order, repeated (the last kept, in the first's place), empty, escaped, non-ASCII.
      {R"({"b":1,"a":2,"c":{"z":1,"y":[{"q":1,"p":2}]}})"},
      {R"({"a":1,"a":2})"},
      {R"({"a":{"x":1},"b":0,"a":[2],"a":"last"})"},
      {R"({"":1,"\u0000":2,"a\"b":3,"\u00e9":4,"z":5,"Z":6,"\u00ff":7,"\ud83d\ude00":8})"},
      {wide},
      {R"({"a" 1})"}, {R"({"a":1,})"}, {R"({1:2})"}, {R"({"a":1 "b":2})"},
      // Truncated text, at every kind of place.
      {"{\"kind\":\"invoke\",\"args\":{\"doc\":[1,2"}, {"[\"abc"}, {"{\"a\""}, {"{\"a\":"}, {"[1,"}, {"tru"}, {"-"},
      {"\"\\u00"}, {"\"\\"},
      // What is around the value.
      {""}, {"   "}, {" \t\r\n[1] \n"}, {"[1] x"}, {"{} {}"}, {"not json"}, {"[1,]"}, {"nul"}, {"true"}, {"\"s\""},
      {"/* c */ 1"}, {"1 // c"},
      {std::string("{\"a\":1}\0garbage", 15)}, {std::string("[1]\0", 4)}, {std::string("\"a\0b\"", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(straight(c.text, c.max_depth), through_value(c.text, c.max_depth)) << c.text.substr(0, 80);
  }
  // A few of the answers spelled out, so that both paths cannot drift together.
  EXPECT_EQ(straight(R"({"b":1,"a":2,"b":3})", kMaxJsonDepth), "{1:a=u2,1:b=u3,}");
  EXPECT_EQ(straight("[-0,9223372036854775808,18446744073709551616]", kMaxJsonDepth),
            "[i0,u9223372036854775808,d1.8446744073709552e+19,]");
  EXPECT_EQ(straight(R"(["\ud800"])", kMaxJsonDepth), "invalid JSON");
  EXPECT_EQ(straight(arrays(128), kMaxJsonDepth), "recursion limit exceeded");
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

// The writer's escapes: the seven short forms, \u00XX for the other control
// characters, everything else (DEL, non-ASCII) as it is, in runs of any length.
TEST(JsonWriters, Escapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::string long_run(100000, 'a');
  const Case cases[] = {
      {"", R"("")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b \x7f", "\"\\u000b\\u001b \x7f\""},
      {"key \"quoted\"\n", R"("key \"quoted\"\n")"},
      {long_run, "\"" + long_run + "\""},
      {"\n" + long_run + "\"", "\"\\n" + long_run + "\\\"\""},
      {long_run + "\xff" + long_run, "\"" + long_run + "\xEF\xBF\xBD" + long_run + "\""},
      // A surrogate encoded as UTF-8 is not UTF-8: each of its bytes is replaced.
      {"\xED\xB0\x80" "a", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a\""},
      {"\xF0\x9F\x98\x80\t", "\"\xF0\x9F\x98\x80\\t\""},
  };
  for (const Case& c : cases) {
    codec::Writer writer;
    writer.string(c.text);
    EXPECT_EQ(writer.take(), c.written) << c.text.substr(0, 40);
    EXPECT_EQ(json_text(Json(c.text)), c.written) << c.text.substr(0, 40);
  }
}

// Every ASCII byte at every place of a word and across the edge of the next
// one: the writer scans eight bytes at a time and must still see each escape.
TEST(JsonWriters, EscapesAtEveryPlaceOfAWord) {
  const auto written_form = [](char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (static_cast<unsigned char>(c) >= 0x20) return std::string(1, c);
    char text[7];
    std::snprintf(text, sizeof text, "\\u%04x", c);
    return text;
  };
  for (int byte = 0; byte < 0x80; ++byte) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string text(18, 'a');
      text[at] = static_cast<char>(byte);
      codec::Writer writer;
      writer.string(text);
      const std::string expected = "\"" + text.substr(0, at) + written_form(text[at]) + text.substr(at + 1) + "\"";
      ASSERT_EQ(writer.take(), expected) << "byte " << byte << " at " << at;
    }
  }
}

// A large text given up is escaped in its own buffer from its end backwards:
// every ASCII byte at every place of a word, runs of escapes only, and an
// escape-free stretch before the first escape come out as the other writer
// writes them.
TEST(JsonWriters, TextGivenUpEscapedAtEveryPlaceOfAWord) {
  std::string windows;
  for (int byte = 0; byte < 0x80; ++byte) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string window(18, 'a');
      window[at] = static_cast<char>(byte);
      windows += window;
    }
  }
  const std::size_t large = std::size_t{5} << 20;
  const std::string dense(large, '"');
  std::string every_other(large, '\\');
  for (std::size_t i = 0; i < every_other.size(); i += 2) every_other[i] = 'b';
  const std::string texts[] = {windows + std::string(large, 'a'), std::string(large, 'a') + windows,
                               std::string(large - 3, 'a') + "\n\x01\"", dense, every_other};
  for (const std::string& text : texts) {
    std::string given = text;
    given.reserve(text.size() * 7);
    codec::Writer taking;
    taking.string_taking(std::move(given));
    ASSERT_TRUE(taking.take() == json_text(Json(text))) << text.substr(0, 8) << " of " << text.size();
  }
}

// Long text is checked a stretch at a time: a character, a cut character, a
// stray byte or an escape at every place around the first stretches' ends
// comes out as the other writer writes it.
TEST(JsonWriters, LongTextAtEveryPlaceAroundAStretchEnd) {
  const std::string pieces[] = {"\xF0\x9F\x94\x91", "\xC3\xA9", "\xF0\x9F\x94", "\xE2\x82", "\xff", "\"", "\n"};
  for (const std::size_t edge : {std::size_t{32} << 10, std::size_t{64} << 10}) {
    for (const std::string& piece : pieces) {
      for (std::size_t at = edge - 5; at <= edge + 1; ++at) {
        std::string text(100000, 'a');
        text.replace(at, piece.size(), piece);
        codec::Writer writer;
        writer.string(text);
        ASSERT_TRUE(writer.take() == json_text(Json(text))) << "piece of " << piece.size() << " at " << at;
      }
    }
  }
}

// A large value given up to the writer is written in its own buffer when that
// has room, else copied; either way the text is what string() and base64()
// write, and what follows it is written on after it.
TEST(JsonWriters, ValuesGivenUpAreWrittenAsCopiedOnes) {
  std::string escaping(5u << 20, 'a');
  for (std::size_t i = 0; i < escaping.size(); i += 37) escaping[i] = i % 2 == 0 ? '\n' : '"';
  std::string bytes(5u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const std::string texts[] = {std::string(5u << 20, 'b'), escaping, std::string(5u << 20, 'c') + "\xff", "small \n"};
  for (const bool room : {true, false}) {
    for (const std::string& text : texts) {
      codec::Writer copied;
      copied.begin_array();
      copied.comma_if_needed();
      copied.string(text);
      copied.comma_if_needed();
      copied.base64(bytes);
      copied.null();
      copied.end_array();
      std::string given_text = text;
      std::string given_bytes = bytes;
      if (room) {
        given_text.reserve(text.size() * 2);
        given_bytes.reserve(bytes.size() * 2);
      }
      codec::Writer taking;
      taking.begin_array();
      taking.comma_if_needed();
      taking.string_taking(std::move(given_text));
      taking.comma_if_needed();
      taking.base64_taking(std::move(given_bytes));
      taking.null();
      taking.end_array();
      ASSERT_TRUE(taking.take() == copied.take()) << room << " " << text.substr(0, 8);
    }
  }
}

// Keys are escaped like strings, whether written as they come or from a
// record's table (its literal made once).
TEST(JsonWriters, KeysNeedingEscapes) {
  const std::string keys[] = {"plain", "a\"b", "back\\slash", "line\nbreak", std::string("nul\0", 4), "\xff"};
  for (const std::string& key : keys) {
    codec::Writer as_given;
    as_given.begin_object();
    as_given.key(key);
    as_given.null();
    as_given.key_literal(codec::key_literal(key));
    as_given.null();
    as_given.end_object();
    const std::string quoted = json_text(Json(key));
    EXPECT_EQ(as_given.take(), "{" + quoted + ":null," + quoted + ":null}") << key;
  }
}

// Free values are written in place exactly as json_text writes them.
TEST(JsonWriters, FreeValuesAsJsonText) {
  std::vector<Json> values = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 1.5, 200.0, -0.0, 1e300, 5e-324,
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
      Json::array(), Json::object(),
      Json::parse(R"({"z":[1,{"b":null,"a":"x\n"}],"a":{"":""},"m":[[],{}]})"),
  };
  // Bytes of every kind, valid or not, in strings and keys.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 400; ++i) {
    std::string bytes;
    for (int n = 0; n < i % 23; ++n) {
      seed = seed * 1103515245 + 12345;
      const unsigned pick = (seed >> 16) & 0xff;
      bytes += static_cast<char>(pick % 4 == 0 ? pick : pick % 2 == 0 ? 'a' + pick % 26 : pick | 0x80);
    }
    values.push_back(bytes);
    values.push_back(Json::object({{bytes, Json::array({bytes, i})}}));
  }
  for (const Json& value : values) {
    codec::Writer writer;
    writer.value(value);
    EXPECT_EQ(writer.take(), json_text(value));
  }
}

// The reader's faults name the byte where each was found, by line and column
// (the column in bytes, so a multi-byte character counts its bytes).
TEST(TextReader, FaultsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"\n\n  ", "EOF while parsing a value at line 3 column 3"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n2\n", "EOF while parsing a list at line 4 column 1"},
      {"[1\n,]", "expected value at line 2 column 2"},
      {"{\"a\":1\n\r\n} x", "trailing characters at line 3 column 3"},
      {"{\"\xC3\xA9\":tru}", "expected ident at line 1 column 10"},
      {"[\"\xC3\xA9\",\n\"\xC3\xA9\xff\"]", "invalid unicode code point at line 2 column 4"},
      {std::string("[\"a\0\"]", 6), "invalid unicode code point at line 1 column 4"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\\x\"]", "invalid escape at line 1 column 5"},
      {"[\"\\u12\"]", "invalid escape at line 1 column 7"},
      {"[\"\\ud83d\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ude00\"]", "lone leading surrogate in hex escape at line 1 column 9"},
      {"[\"\\ud83d\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 15"},
      {"[\"abc", "EOF while parsing a string at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 7"},
      {"\n" + std::string(128, '['), "recursion limit exceeded at line 2 column 128"},
  };
  for (const Case& c : cases) {
    codec::Read<codec::Node> node = codec::parse_text(c.text);
    ASSERT_FALSE(node.ok()) << c.text;
    EXPECT_EQ(node.error().display(), c.error) << c.text;
  }
}

// Escapes and long runs read back to the bytes they stand for.
TEST(TextReader, Strings) {
  const std::string long_run(100000, 'x');
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000\u001F\u00e9\u20AC")", std::string("\0\x1f\xC3\xA9\xE2\x82\xAC", 7)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"" + long_run + "\\n" + long_run + "\"", long_run + "\n" + long_run},
      {"\"\xC3\xA9" + long_run + "\"", "\xC3\xA9" + long_run},
  };
  for (const Case& c : cases) {
    codec::Read<codec::Node> node = codec::parse_text(c.text);
    ASSERT_TRUE(node.ok()) << c.text.substr(0, 40) << ": " << node.error().display();
    EXPECT_EQ(node->text, c.value) << c.text.substr(0, 40);
  }
}
