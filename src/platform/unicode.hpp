#pragma once
// Small Unicode helpers over GLib (no ICU).

#include <string>
#include <string_view>

namespace qm_vaviz::unicode {

bool is_valid_utf8(std::string_view text);
bool is_white_space(char32_t c);
// Removes Unicode white space at both ends. Invalid UTF-8 is returned unchanged.
std::string_view trim(std::string_view text);
std::string ascii_lower(std::string_view text);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Length of the longest prefix that is valid UTF-8 (NUL included as a character).
std::size_t valid_utf8_prefix(std::string_view bytes);
// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qm_vaviz::unicode
