// The escaping of ids in URLs and the character cut of quoted bodies.

#include <gtest/gtest.h>

#include "platform/unicode.hpp"
#include "sync/documents.hpp"

using namespace qm_vaviz;

TEST(SyncUrlencode, Table) {
  // Encoding goes byte by byte with upper-case digits. A percent sign is encoded even where it
  // begins an escape, so %41 becomes %2541 and decodes back to the same id. The last row passes
  // its length, since the text would otherwise end at its leading NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
      {"x y", "x%20y"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"%41", "%2541"},
      {"a+b", "a%2Bb"},
      {"\n", "%0A"},
      {"\xc3\xa9", "%C3%A9"},
      {"?kind=#&", "%3Fkind%3D%23%26"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(sync::urlencode(text), encoded) << text;
}

TEST(SyncDocumentPath, DotSegmentsAreRefused) {
  // The slash within the id is encoded, so the id remains a single path segment.
  EXPECT_EQ(sync::document_path("a b/\xc3\xa9").value(), "/vaviz/documents/a%20b%2F%C3%A9");
  EXPECT_EQ(sync::document_path("").value(), "/vaviz/documents/");
  EXPECT_EQ(sync::document_path("...").value(), "/vaviz/documents/...");
  // Encoding leaves dots alone, so these two ids would reach the URL as dot segments; "..." is an
  // ordinary name.
  for (const char* dots : {".", ".."}) {
    const VResult<std::string> path = sync::document_path(dots);
    ASSERT_FALSE(path.ok()) << dots;
    EXPECT_EQ(path.error().display(), "http error: the client id \"" + std::string(dots) +
                                          "\" cannot stand in a URL path: it would address another endpoint");
  }
}

TEST(UnicodeFirstChars, CutsWholeCharacters) {
  const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91z";  // a é € 🔑 z
  // The count is in characters, not bytes: 3 takes 1 + 2 + 3 = 6 bytes and 4 takes 10. A count
  // beyond the end returns the whole text.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xc3\xa9"},
      {3, "a\xc3\xa9\xe2\x82\xac"},
      {4, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91"},
      {5, mixed},
      {99, mixed},
  };
  for (const auto& [count, prefix] : cases) EXPECT_EQ(unicode::first_chars(mixed, count), prefix) << count;
  EXPECT_EQ(unicode::first_chars("", 3), "");
}
