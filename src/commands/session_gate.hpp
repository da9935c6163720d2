#pragma once
// The one signed-in check of the command table. `with_session(serve)` turns
// `serve(base, session, T...)` into a row function `(Shell&, T...)` that loads
// the session of the current server base first and answers the "not signed
// in" error without calling `serve` when there is none.
// `with_session_within(limit_of, serve)` does the same for a command with a
// time limit of its own (`limit_of(T...)`, a srl::CommandLimit): the wait for
// the session counts inside that limit, and a load it cuts ends with the
// command's own time-out text.

#include <string>
#include <utility>

#include "account/auth.hpp"
#include "account/server.hpp"
#include "commands/command_table.hpp"
#include "http/send.hpp"

namespace qm_vaviz::commands {

namespace detail {
// An argument as its row decoded it, to look at before it is handed on.
template <class A>
const A& viewed(const A& argument) {
  return argument;
}
template <class T>
const T& viewed(const Exact<T>& argument) {
  return argument.value;
}
}  // namespace detail

template <class L, class F>
auto with_session_within(L limit_of, F serve) {
  return [limit_of = std::move(limit_of), serve = std::move(serve)](Shell& shell, auto&&... args) {
    using Answer = decltype(serve(std::declval<const std::string&>(), std::declval<const auth::Session&>(),
                                  std::forward<decltype(args)>(args)...));
    const std::string base = shell.config.base();
    const srl::CommandLimit limit = limit_of(detail::viewed(args)...);
    VResult<std::optional<auth::Session>> session = [&] {
      const auth::DeadlineScope within(limit.budget.deadline);
      return auth::load_session(base);
    }();
    if (!session) {
      if (limit.budget.cut_off()) return Answer(err(VavizError::http(limit.timed_out)));
      return Answer(err(std::move(session).error()));
    }
    if (!session->has_value()) return Answer(err(session_gone()));
    return serve(base, **session, std::forward<decltype(args)>(args)...);
  };
}

template <class F>
auto with_session(F serve) {
  return with_session_within([](const auto&...) { return srl::CommandLimit{}; }, std::move(serve));
}

}  // namespace qm_vaviz::commands
