/*
 * Escapes byte by byte in one pass, so a multi-byte UTF-8 character becomes one escape per byte.
 */
#include "platform/percent_encoding.hpp"

namespace qm_vaviz::percent {

std::string encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A negative char would make the digit index below negative.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved || (keep_slash && b == '/')) {
      out += c;
    } else {
      out += '%';
      // High half first: byte 0x2F gives '2', then 'F'.
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

}  // namespace qm_vaviz::percent
