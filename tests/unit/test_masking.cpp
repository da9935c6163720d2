// The mask of released values: every form an echo writes a value in, as the
// servers people run spell it, the longest form at each place, values too
// short or common to hide, and a text that arrives in pieces cut anywhere.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/masking.hpp"
#include "platform/percent_encoding.hpp"
#include "../fixtures/echo_spellings.hpp"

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

namespace {

// Values as real credentials are: an AWS-style secret key ('/' and '+'), a
// password with what HTML, JSON and URLs escape (and a blank and an é), and a
// password that holds percent escapes itself.
const std::string kAwsSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0";
const std::string kPassword = "p&<>'\"~ x\xc3\xa9-9f2d41";
const std::string kEscapedPassword = "p%40w%2Fx 9f2d";

std::string mask_text() { return std::string(kMask); }

}  // namespace

// Every spelling a server writes a value in, around it what any answer holds:
// the stretch that reads as the value is hidden once, and nothing else changes.
TEST(Masking, EveryServersSpellingIsHidden) {
  using Spell = std::function<std::string(std::string_view)>;
  std::vector<std::pair<std::string, Spell>> spellings;
  for (const auto& [name, speller] : fixtures::spellings()) spellings.emplace_back(name, speller);
  const auto percent_only = [](std::string_view text, std::string_view which, bool upper) {
    std::string out;
    for (const char c : text) {
      if (which.find(c) == std::string_view::npos) {
        out += c;
      } else {
        char escape[4];
        std::snprintf(escape, sizeof escape, upper ? "%%%02X" : "%%%02x", static_cast<unsigned char>(c));
        out += escape;
      }
    }
    return out;
  };
  spellings.emplace_back("only '+' percent-encoded, lower case", [&](std::string_view v) { return percent_only(v, "+", false); });
  spellings.emplace_back("only '/' and '&' percent-encoded", [&](std::string_view v) { return percent_only(v, "/&", true); });
  spellings.emplace_back("percent-encoded twice", [](std::string_view v) { return percent::encode(percent::encode(v)); });
  spellings.emplace_back("Python's quote, twice", [](std::string_view v) { return fixtures::python_quote(fixtures::python_quote(v)); });
  spellings.emplace_back("Go's JSON inside an HTML page", [](std::string_view v) { return fixtures::html_page(fixtures::go_json(v)); });
  spellings.emplace_back("HTML decimal references, leading zeros", [](std::string_view v) {
    std::string out;
    for (const char c : v) out += "&#00" + std::to_string(static_cast<unsigned char>(c)) + ";";  // é as its two bytes' Latin-1 reading
    return out;
  });
  spellings.emplace_back("HTML hex references, upper X", [](std::string_view v) {
    std::string out;
    for (const char c : v) {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#X%X;", static_cast<unsigned char>(c));
      out += ref;
    }
    return out;
  });
  spellings.emplace_back("JavaScript \\x escapes", [](std::string_view v) {
    std::string out;
    for (const char c : v) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      out += escape;
    }
    return out;
  });
  for (const std::string& value : {kAwsSecret, kPassword, kEscapedPassword}) {
    masking::Mask mask;
    ASSERT_TRUE(mask.add(value));
    for (const auto& [name, spell] : spellings) {
      const std::string spelled = spell(value);
      for (const auto& [before, after] : {std::pair<std::string, std::string>{"{\"echo\":\"", "\"}"},
                                          {"<p>You sent ", ". Try again.</p>"}, {"a=", "&b=2"}}) {
        std::size_t count = 0;
        EXPECT_EQ(hidden(mask, before + spelled + after, &count), before + mask_text() + after)
            << name << ": " << spelled;
        EXPECT_EQ(count, 1u) << name;
      }
    }
  }
}

// Short values, and words every answer writes, are not hidden: the answer
// stays byte for byte as the server sent it, header names and all.
TEST(Masking, ShortAndCommonValuesLeaveTheAnswerAsItCame) {
  std::string binary;
  for (int i = 0; i < 1034; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nset-cookie: e=1; Path=/\r\n\r\n{\"json\":\"e\",\"ab\":1}",
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html\"></head><body>ab &amp; e</body></html>",
      binary,
  };
  for (const std::string value : {"e", "1", "ab", "json", "application", "Content-Type", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}) {
    EXPECT_FALSE(masking::hideable(value)) << value;
    masking::Mask mask;
    EXPECT_FALSE(mask.add(value)) << value;
    EXPECT_TRUE(mask.empty()) << value;
    for (const std::string& answer : answers) {
      std::size_t count = 0;
      EXPECT_EQ(hidden(mask, answer, &count), answer) << value;
      EXPECT_EQ(count, 0u);
    }
  }
  // Eight characters are hidden, whatever their bytes.
  EXPECT_TRUE(masking::hideable("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
  EXPECT_TRUE(masking::hideable("abcdefgh"));
}

TEST(Masking, TheLongestFormAtAPlaceNothingElse) {
  masking::Mask mask;
  mask.add("abc-secret");
  mask.add("abc-secret-def");
  mask.add("x-secret-x");
  std::size_t count = 0;
  EXPECT_EQ(hidden(mask, "..abc-secret-defg abc-secret-ab x-secret-x", &count),
            ".." + mask_text() + "g " + mask_text() + "-ab " + mask_text());
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(hidden(mask, "no value here: abc-secre, ABC-SECRET, x-secret"), "no value here: abc-secre, ABC-SECRET, x-secret");

  // Nothing released: the text is left as it is, at no cost.
  const masking::Mask none;
  EXPECT_TRUE(none.empty());
  std::string text = "abc";
  EXPECT_EQ(none.hide(text), 0u);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(none.settle("ab", 100, false).used, 2u);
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
      EXPECT_EQ(hidden(some, text, &count), mask_text() + filler + mask_text() + filler + mask_text()) << few << " " << offset;
      EXPECT_EQ(count, 3u);
    }
  }
}

// Shows a text that arrives in the given pieces as the stream does: each
// part is what settle() hands out; the rest once the text is whole.
std::string shown_in_pieces(const masking::Mask& mask, const std::string& text, const std::vector<std::size_t>& cuts,
                            std::size_t most, std::vector<std::string>* parts = nullptr) {
  std::string shown;
  std::size_t sent = 0;
  for (const std::size_t arrived : cuts) {
    while (sent < arrived) {
      const masking::Mask::Shown part = mask.settle(std::string_view(text).substr(sent, arrived - sent), most, false);
      if (part.used == 0) break;
      if (parts != nullptr) parts->push_back(part.text);
      shown += part.text;
      sent += part.used;
    }
    EXPECT_LT(arrived - sent, std::size_t{2048}) << "held back more than a value's spelling";
  }
  while (sent < text.size()) {
    const masking::Mask::Shown part = mask.settle(std::string_view(text).substr(sent), most, true);
    EXPECT_GT(part.used, 0u) << "a whole text always moves on";
    if (part.used == 0) break;
    if (parts != nullptr) parts->push_back(part.text);
    shown += part.text;
    sent += part.used;
  }
  return shown;
}

// A text cut into pieces anywhere: each part shown is hidden on its own, and
// together they are the whole text hidden, whatever the cuts. No part ever
// shows the start of a value that the next piece completes.
TEST(Masking, PiecesCutAnywhereShowNoPartOfAValue) {
  masking::Mask mask;
  mask.add("tok-17-characters");
  mask.add("tok-17-x");
  mask.add_basic("u", "tok-17-characters");
  const std::string forms[] = {"tok-17-characters", "tok-17-x", crypto::base64("u:tok-17-characters"), "tok%2D17-x",
                               "tok\\u002d17-characters", "tok_17"};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    while (text.size() < 300) {
      const int pick = static_cast<int>(random() % 12);
      if (pick < 6) {
        text += forms[pick];
      } else {
        text += std::string("tok-17-char").substr(0, random() % 11);  // starts that are no value
        text += static_cast<char>('a' + random() % 26);
      }
    }
    const std::string whole = hidden(mask, text);
    std::vector<std::size_t> cuts;
    for (std::size_t arrived = 0; arrived < text.size();) {
      arrived = std::min(text.size(), arrived + 1 + random() % 40);
      cuts.push_back(arrived);
    }
    std::vector<std::string> parts;
    const std::string shown = shown_in_pieces(mask, text, cuts, 1 + random() % 64, &parts);
    ASSERT_EQ(shown, whole) << text;
    EXPECT_EQ(shown.find("tok-17-x"), std::string::npos);
    EXPECT_EQ(shown.find("tok-17-characters"), std::string::npos);
  }
}

// Values whose spellings overlap themselves, in long runs: the text always
// moves on, what waits is never more than a value's longest spelling less one
// byte, and the parts make the whole text hidden.
TEST(Masking, RunsOfASelfOverlappingValueAlwaysMoveOn) {
  const std::pair<std::string, std::string> runs[] = {
      {"aaaaaaaa", std::string(70000, 'a')},
      {"00000000", std::string(70001, '0')},
      {"++++++++", [] {
         std::string t;
         for (int i = 0; i < 9000; ++i) t += "%252B";
         return t;
       }()},
      {"abababab", [] {
         std::string t;
         for (int i = 0; i < 30000; ++i) t += "ab";
         return t;
       }()},
  };
  for (const auto& [value, text] : runs) {
    masking::Mask mask;
    ASSERT_TRUE(mask.add(value));
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < text.size(); at += 1 + at % 997) cuts.push_back(at);
    cuts.push_back(text.size());
    const std::string whole = hidden(mask, text);
    EXPECT_EQ(whole.find(value), std::string::npos) << value;
    EXPECT_EQ(shown_in_pieces(mask, text, cuts, 16384), whole) << value;
    // One piece at a time, the stream's pieces of at most 16 KiB: never an empty part before the end.
    std::size_t sent = 0;
    int parts = 0;
    while (sent < text.size() && parts < 100000) {
      const masking::Mask::Shown part = mask.settle(std::string_view(text).substr(sent), 16384, false);
      if (part.used == 0) break;
      sent += part.used;
      ++parts;
    }
    EXPECT_GE(sent + 40, text.size()) << value << ": the stream stopped moving at " << sent;
  }
}
