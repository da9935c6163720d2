// The WebSocket commands: connect (a task), send and close (main thread),
// status (answered by the handler).

#include "commands/rows.hpp"
#include "commands/session_gate.hpp"
#include "ws/ws_connect.hpp"
#include "ws/ws_registry.hpp"

namespace qm_vaviz::commands {

// Only connect needs a session. Send, close and status find their connection by its id and work
// without loading one.
std::vector<Command> ws_rows() {
  return {
      row("vaviz_ws_connect", Runs::Task,
          with_session_within(srl::ws_connect_limit,
                              [](const std::string& base, const auth::Session& session, WsSpec request) {
                                // The request can be moved because ws_connect_limit has already
                                // looked at it by const reference, before the session was loaded.
                                return srl::ws_connect(base, session, std::move(request), AppHandle::page());
                              }),
          arg::record<WsSpec>("request")),
      row("vaviz_ws_send", Runs::MainThread,
          [](Shell&, const std::string& id, const std::string& text) {
            // The result is that of queueing the message under this id, not a confirmation that
            // the server received it.
            return ws_engine::queue(id, ws_engine::Outgoing::text_message(text));
          },
          arg::string("id"), arg::string("text")),
      row("vaviz_ws_close", Runs::MainThread, [](Shell&, const std::string& id) { return ws_engine::close(id); },
          arg::string("id")),
      row("vaviz_ws_status", Runs::Handler,
          [](Shell&, const std::string& id) { return VResult<bool>(ws_engine::is_open(id)); }, arg::string("id")),
  };
}

}  // namespace qm_vaviz::commands
