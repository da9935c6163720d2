/*
 * Checks, trims, splits, folds and repairs UTF-8 text held in string views. The validation rests
 * on one decoder step that measures a single sequence or its broken part: the prefix scan repeats
 * it, and the validity check and the lossy conversion build on that scan. Trimming and
 * upper-casing validate first because GLib's character functions expect well-formed input, while
 * splitting leaves that to its caller. Nothing here keeps state, and the functions that return
 * views point into the caller's bytes, which must outlive them.
 */
#include "platform/unicode.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm_vaviz::unicode {

// As GLib's validator counts it, a NUL byte is no text either.
bool is_valid_utf8(std::string_view text) {
  // The prefix scan accepts NUL as an ordinary character, so NUL needs its own search.
  return valid_utf8_prefix(text) == text.size() && std::memchr(text.data(), '\0', text.size()) == nullptr;
}

bool is_white_space(char32_t c) {
  // The White_Space property of the Unicode Character Database, listed whole:
  // GLib's g_unichar_isspace leaves out U+000B and U+0085.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view text) {
  if (!is_valid_utf8(text)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character, so a three-byte space
    // such as U+3000 is removed whole.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes the length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  // The length is passed because a view need not end in NUL. The result can be read as a C string,
  // since text containing NUL was returned above.
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out(up);
  g_free(up);
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text, std::size_t most) {
  std::vector<std::string_view> pieces;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end && pieces.size() < most) {
    while (at < end && is_white_space(g_utf8_get_char(at))) at = g_utf8_next_char(at);
    const char* start = at;
    while (at < end && !is_white_space(g_utf8_get_char(at))) at = g_utf8_next_char(at);
    // Trailing white space leaves an empty run here, which adds no piece.
    if (at > start) pieces.emplace_back(start, static_cast<std::size_t>(at - start));
  }
  return pieces;
}

namespace {
// Length of the valid UTF-8 sequence at the start of `s`, or of its maximal
// invalid subpart (at least 1) as a negative number.
long sequence_at(std::string_view s) {
  // Callers must pass at least one byte.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only. The lead narrows them to shut out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return -static_cast<long>(i);
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not counted, as it may begin a character itself: E2 82 41 gives -2,
    // and 41 is read next.
    if (b < lo || b > hi) return -static_cast<long>(i);
    lo = 0x80;
    hi = 0xbf;
  }
  return static_cast<long>(need + 1);
}
}  // namespace

namespace {
// The number of bytes of the UTF-8 sequence a lead byte begins; 1 for ASCII
// and for bytes that begin no sequence.
std::size_t lead_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::size_t unfinished_tail(std::string_view bytes) {
  // Three bytes are enough, since the longest sequence has four. For a tail of E2 82, the lead is
  // found at back = 2 and needs 3 bytes, so 2 are held; E2 82 AC gives 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead stands further back
    return lead_sequence_length(byte) > back ? back : 0;
  }
  return 0;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Plain ASCII, eight bytes at a time.
    while (at + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      // A set high bit marks a non-ASCII byte somewhere in the word; the step below then takes one
      // character before the fast loop is tried again.
      if (word & 0x8080808080808080ULL) break;
      at += 8;
    }
    if (at >= bytes.size()) break;
    const long n = sequence_at(bytes.substr(at));
    if (n < 0) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t valid = valid_utf8_prefix(bytes.substr(at));
    out.append(bytes.substr(at, valid));
    at += valid;
    if (at >= bytes.size()) break;
    out += "\xEF\xBF\xBD";
    // The scan stopped at a broken sequence, so the result is negative and the loop moves on by at
    // least one byte.
    at += static_cast<std::size_t>(-sequence_at(bytes.substr(at)));
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size(); ++at) {
    const bool starts_a_character = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    // Stops at the start of the character after the last one wanted, so continuation bytes stay
    // with their lead: "éa" with count 1 yields the two bytes of "é".
    if (starts_a_character && taken++ == count) break;
  }
  return text.substr(0, at);
}

}  // namespace qm_vaviz::unicode
