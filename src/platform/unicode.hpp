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

}  // namespace qm_vaviz::unicode
