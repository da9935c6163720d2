#include "platform/unicode.hpp"

#include <glib.h>

namespace qm_vaviz::unicode {

bool is_valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool is_white_space(char32_t c) {
  // GLib's test covers Zs, Zl, Zp and the ASCII controls; NEL is White_Space too.
  return c == 0x85 || g_unichar_isspace(static_cast<gunichar>(c));
}

std::string_view trim(std::string_view text) {
  if (!is_valid_utf8(text)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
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

}  // namespace qm_vaviz::unicode
