#pragma once
// The script prelude (src/script/prelude.js), embedded at build time.

#include <string_view>

namespace qm_vaviz::script {

// The prelude's UTF-8 text, exactly as the file holds it.
std::string_view prelude_text();

}  // namespace qm_vaviz::script
