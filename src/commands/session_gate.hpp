#pragma once
// The one signed-in check of the command table. `with_session(serve)` turns
// `serve(base, session, T...)` into a row function `(Shell&, T...)` that loads
// the session of the current server base first and answers the "not signed
// in" error without calling `serve` when there is none.

#include <string>
#include <utility>

#include "account/auth.hpp"
#include "commands/command_table.hpp"

namespace qm_vaviz::commands {

template <class F>
auto with_session(F serve) {
  return [serve = std::move(serve)](Shell& shell, auto&&... args) {
    using Answer = decltype(serve(std::declval<const std::string&>(), std::declval<const auth::Session&>(),
                                  std::forward<decltype(args)>(args)...));
    const std::string base = shell.config.base();
    VResult<std::optional<auth::Session>> session = auth::load_session(base);
    if (!session) return Answer(err(std::move(session).error()));
    if (!session->has_value()) return Answer(err(session_gone()));
    return serve(base, **session, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace qm_vaviz::commands
