// vaviz_send: the page's road for every HTTP request.

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "http/send.hpp"

namespace qm_vaviz::commands {

std::vector<Command> http_rows() {
  return {
      row("vaviz_send", Runs::Task,
          with_session_within(srl::send_limit,
                              [](const std::string& base, const auth::Session& session, RequestSpec request) {
                                return srl::send(std::move(request), base, session, AppHandle::page());
                              }),
          arg::record<RequestSpec>("request")),
  };
}

}  // namespace qm_vaviz::commands
