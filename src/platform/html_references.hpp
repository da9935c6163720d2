#pragma once
// The names HTML gives characters (&amp;, &eacute;, ...), looked up by the
// character: what an HTML page may write in place of one.

#include <span>
#include <string_view>

namespace qm_vaviz::html_references {

struct Named {
  char32_t code_point;
  std::string_view name;  // without '&' and ';'
};

// The names that stand for `code_point`; none for most characters.
std::span<const Named> names_of(char32_t code_point);

}  // namespace qm_vaviz::html_references
