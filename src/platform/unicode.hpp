#pragma once
// Small Unicode helpers over GLib (no ICU).

#include <string>
#include <string_view>
#include <vector>

namespace qm_vaviz::unicode {

bool is_valid_utf8(std::string_view text);
bool is_white_space(char32_t c);
// Removes Unicode white space at both ends. Invalid UTF-8 is returned unchanged.
std::string_view trim(std::string_view text);
std::string ascii_lower(std::string_view text);
// Equal but for the case of ASCII letters (header names, schemes, tokens).
bool iequals(std::string_view a, std::string_view b);
// Unicode upper-casing (special casing included: "ß" becomes "SS"); text
// that is not valid UTF-8 is returned unchanged.
std::string upper(std::string_view text);
// The pieces of valid UTF-8 text between runs of Unicode white space, at most
// `most` of them (the rest is not looked at).
std::vector<std::string_view> split_white_space(std::string_view text, std::size_t most);

// Length of the longest prefix that is valid UTF-8 (NUL included as a character).
std::size_t valid_utf8_prefix(std::string_view bytes);
// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// How many bytes at the end of `bytes` begin a UTF-8 character whose last
// bytes have not come yet (0 to 3): what a decoder of a body arriving in
// pieces holds for the next piece.
std::size_t unfinished_tail(std::string_view bytes);
// The first `count` characters (Unicode scalar values) of UTF-8 text, all of a
// shorter text; never a cut inside a character.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace qm_vaviz::unicode
