#pragma once
// The one percent-encoder of the native side, for every text it writes into a
// URL itself: the bytes of ASCII letters, digits and '-', '.', '_', '~' are
// copied, every other byte becomes '%' and two upper-case hexadecimal digits
// (a blank is %20, never '+'; a '%' is escaped again).

#include <string>
#include <string_view>

namespace qm_vaviz::percent {

// `keep_slash` also copies '/' (a whole path, as AWS Signature Version 4 encodes it).
std::string encode(std::string_view text, bool keep_slash = false);

}  // namespace qm_vaviz::percent
