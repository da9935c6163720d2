#pragma once
// One run inside the script engine: a fresh sandbox, the first source (the
// context's binding, then the prelude), the user's script in its wrapper, and
// the read-out of what it recorded.

#include <string_view>

#include "platform/js.hpp"
#include "script/script.hpp"

namespace qm_vaviz::script {

// Runs `script` behind `binding` (context_binding's text) and the prelude.
// `listener`, when given, hears every entry as the prelude records it:
// ("log", line), ("check", name, passed, error) or ("var", scope, key, value).
ScriptOutput run_in_sandbox(std::string_view binding, std::string_view script, const js::Limits& limits,
                            js::HostFunction listener = {});

// What the run recorded in globalThis.__out, read from the native side with
// none of the script's code run; when it cannot be read, the empty output
// with an error that says why.
ScriptOutput read_out(js::Sandbox& sandbox);

}  // namespace qm_vaviz::script
