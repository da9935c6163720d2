// vaviz_send: the page's road for every HTTP request.

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "http/send.hpp"

namespace qm_vaviz::commands {

// Runs each send as a task of its own, off the main thread and outside the ordered queue;
// with_session supplies the base and session that the send needs beside the page's request.
std::vector<Command> http_rows() {
  return {
      row("vaviz_send", Runs::Task,
          [](Shell& shell, RequestSpec request) {
            const bool preview_rest = !shell.preview_stops_when_complete;
            return with_session([preview_rest](const std::string& base, const auth::Session& session, RequestSpec r) {
              return srl::send(std::move(r), base, session, AppHandle::page(), preview_rest);
            })(shell, std::move(request));
          },
          arg::record<RequestSpec>("request")),
  };
}

}  // namespace qm_vaviz::commands
