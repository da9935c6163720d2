// The mask of released values: every form an echo writes a value in, the
// longest form at each place, and a text that arrives in pieces cut anywhere.

#include <gtest/gtest.h>

#include <random>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/masking.hpp"
#include "platform/percent_encoding.hpp"

using namespace qm_vaviz;
using masking::kMask;

namespace {

std::string hidden(const masking::Mask& mask, std::string text, std::size_t* count = nullptr) {
  const std::size_t n = mask.hide(text);
  if (count != nullptr) *count = n;
  return text;
}

std::string lower_hex(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    for (std::size_t k = at + 1; k <= at + 2 && k < text.size(); ++k) text[k] = static_cast<char>(std::tolower(text[k]));
  }
  return text;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A JSON writer's string content, as nlohmann writes it (ensure_ascii or not).
std::string json_content(std::string_view value, bool ascii) {
  const std::string dumped = Json(std::string(value)).dump(-1, ' ', ascii);
  return dumped.substr(1, dumped.size() - 2);
}

}  // namespace

// Each way an echo may write the value back is hidden, once, in place.
TEST(Masking, EveryFormAnEchoWritesIsHidden) {
  const std::string value = "p@ss w/\"q\"\\\t\xc3\xa9!*(x)'\xf0\x9f\x94\x91";
  masking::Mask mask;
  mask.add(value);
  const std::string encoded = percent::encode(value);
  const std::pair<const char*, std::string> forms[] = {
      {"as sent", value},
      {"percent-encoded", encoded},
      {"percent-encoded, lower-case digits", lower_hex(encoded)},
      {"a form field", replaced(encoded, "%20", "+")},
      {"encodeURIComponent", replaced(replaced(replaced(replaced(replaced(encoded, "%21", "!"), "%27", "'"), "%28", "("),
                                               "%29", ")"),
                                      "%2A", "*")},
      {"JSON", json_content(value, false)},
      {"JSON, ASCII only", json_content(value, true)},
      {"JSON, slash escaped", replaced(json_content(value, false), "/", "\\/")},
      {"JSON, ASCII only, slash escaped", replaced(json_content(value, true), "/", "\\/")},
      // A server that reads header bytes as Latin-1 (Node, WSGI) and writes them out as UTF-8.
      {"read as Latin-1", replaced(replaced(value, "\xc3\xa9", "\xc3\x83\xc2\xa9"), "\xf0\x9f\x94\x91",
                                   "\xc3\xb0\xc2\x9f\xc2\x94\xc2\x91")},
      {"read as Latin-1, in JSON, ASCII only",
       json_content(replaced(replaced(value, "\xc3\xa9", "\xc3\x83\xc2\xa9"), "\xf0\x9f\x94\x91",
                             "\xc3\xb0\xc2\x9f\xc2\x94\xc2\x91"),
                    true)},
  };
  for (const auto& [what, form] : forms) {
    std::size_t count = 0;
    EXPECT_EQ(hidden(mask, "<" + form + ">" + form, &count), "<" + std::string(kMask) + ">" + std::string(kMask)) << what;
    EXPECT_EQ(count, 2u) << what;
  }
  // A scheme's encoding is hidden as it stands; the password alone too.
  masking::Mask basic;
  basic.add_basic("ada", "s3cret-17-chars!!");
  EXPECT_EQ(hidden(basic, "Authorization: Basic " + crypto::base64("ada:s3cret-17-chars!!") + "\npw=s3cret-17-chars!!"),
            "Authorization: Basic " + std::string(kMask) + "\npw=" + std::string(kMask));
}

TEST(Masking, TheLongestFormAtAPlaceNothingElse) {
  masking::Mask mask;
  mask.add("abc");
  mask.add("abcdef");
  mask.add("x");
  std::size_t count = 0;
  EXPECT_EQ(hidden(mask, "..abcdefg abcab x", &count),
            ".." + std::string(kMask) + "g " + std::string(kMask) + "ab " + std::string(kMask));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(hidden(mask, "no value here: ab, de, ABC"), "no value here: ab, de, ABC");

  // Nothing released: the text is left as it is, at no cost.
  const masking::Mask none;
  EXPECT_TRUE(none.empty());
  std::string text = "abc";
  EXPECT_EQ(none.hide(text), 0u);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(none.settled("ab"), 2u);
}

// Values with many first bytes (past what the sixteen-byte scan compares), at
// every offset of a long text, at its very start and end.
TEST(Masking, ManyValuesAtEveryOffset) {
  std::vector<std::string> values;
  for (char c = 'A'; c <= 'L'; ++c) values.push_back(std::string(1, c) + "-secret-" + std::string(1, c));
  for (const std::size_t few : {std::size_t{1}, values.size()}) {
    masking::Mask some;
    for (std::size_t i = 0; i < few; ++i) some.add(values[i]);
    for (std::size_t offset = 0; offset < 40; ++offset) {
      const std::string filler(offset, 'z');
      const std::string text = values[few - 1] + filler + values[0] + filler + values[few - 1];
      std::size_t count = 0;
      EXPECT_EQ(hidden(some, text, &count),
                std::string(kMask) + filler + std::string(kMask) + filler + std::string(kMask))
          << few << " " << offset;
      EXPECT_EQ(count, 3u);
    }
  }
}

// A text cut into pieces anywhere: each part shown is hidden on its own, and
// together they are the whole text hidden, whatever the cuts. No part ever
// shows the start of a value that the next piece completes.
TEST(Masking, PiecesCutAnywhereShowNoPartOfAValue) {
  masking::Mask mask;
  mask.add("tok-17-characters");
  mask.add("tok-17");
  mask.add_basic("u", "tok-17-characters");
  const std::string forms[] = {"tok-17-characters", "tok-17", crypto::base64("u:tok-17-characters"), "tok_17"};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    while (text.size() < 300) {
      const int pick = static_cast<int>(random() % 8);
      if (pick < 4) {
        text += forms[pick];
      } else {
        text += std::string("tok-17-char").substr(0, random() % 11);  // starts that are no value
        text += static_cast<char>('a' + random() % 26);
      }
    }
    const std::string whole = hidden(mask, text);
    std::string shown;
    std::size_t sent = 0;
    std::size_t arrived = 0;
    while (arrived < text.size()) {
      arrived = std::min(text.size(), arrived + 1 + random() % 40);
      const std::string_view waiting = std::string_view(text).substr(sent, arrived - sent);
      const std::size_t ready = mask.settled(waiting);
      const std::string part = hidden(mask, std::string(waiting.substr(0, ready)));
      EXPECT_EQ(whole.compare(shown.size(), part.size(), part), 0) << "a part differs from the whole: " << part;
      shown += part;
      sent += ready;
    }
    shown += hidden(mask, text.substr(sent));
    ASSERT_EQ(shown, whole) << text;
    EXPECT_EQ(shown.find("tok-17"), std::string::npos);
  }
}
