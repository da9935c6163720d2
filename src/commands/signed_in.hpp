#pragma once
// The glue of the commands that call the Quillmarn server for the signed-in
// user: the session of the current base (none: the session-gone text, and
// nothing is sent) and the answer of the domain call as the page receives it.

#include <optional>
#include <string>

#include "account/auth.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::commands {

// A result as JSON text: a record or a list of records through the codec.
template <class T>
std::string written(const T& value) {
  return codec::write(value);
}
inline std::string written(const std::string& text) { return json_text(Json(text)); }
inline std::string written(const Unit&) { return "null"; }

template <class T>
Reply answer(const VResult<T>& result) {
  if (!result) return Reply::fail(result.error().display());
  return Reply{true, written(result.value())};
}

// Runs `call(base, token)` with the base read once and the token of its session.
template <class Call>
Reply for_signed_in(Shell& shell, Call&& call) {
  const std::string base = shell.config.base();
  VResult<std::optional<auth::Session>> session = auth::load_session(base);
  if (!session) return Reply::fail(session.error().display());
  if (!session->has_value()) return Reply::fail(session_gone());
  const SecretString token(std::move((*session)->token));
  return answer(call(base, token));
}

}  // namespace qm_vaviz::commands
