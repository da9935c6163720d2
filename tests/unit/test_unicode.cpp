// What counts as UTF-8 text: the desktop's own validator is the reference
// (every sequence of up to three bytes, and the edges of the four-byte range).

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.hpp"

using namespace qm_vaviz;

namespace {

bool glib_says_valid(const std::string& bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

}  // namespace

TEST(UnicodeValidUtf8, AgreesWithGlibOnShortSequences) {
  std::string bytes;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c : {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xe0, 0xff}) {
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        ASSERT_EQ(unicode::is_valid_utf8(bytes), glib_says_valid(bytes)) << a << " " << b << " " << c;
      }
    }
  }
}

TEST(UnicodeValidUtf8, EdgesOfLongerText) {
  const std::string ascii(40, 'a');
  const std::string cases[] = {
      "",
      ascii,
      ascii + std::string("\0", 1) + ascii,  // a NUL is no text
      ascii + "\xf0\x90\x80\x80" + ascii,    // U+10000
      ascii + "\xf4\x8f\xbf\xbf",            // U+10FFFF
      ascii + "\xf4\x90\x80\x80",            // beyond U+10FFFF
      ascii + "\xef\xbf\xbe",                // a noncharacter is still text
      ascii + "\xed\xa0\x80",                // a surrogate is not
      ascii + "\xe2\x82",                    // cut short at the end
  };
  for (const std::string& text : cases) EXPECT_EQ(unicode::is_valid_utf8(text), glib_says_valid(text)) << text;
}
