// The WebSocket commands: connect (a task), send and close (main thread),
// status (answered by the handler).

#include "account/auth.hpp"
#include "commands/rows.hpp"
#include "ws/ws_connect.hpp"
#include "ws/ws_registry.hpp"

namespace qm_vaviz::commands {
namespace {

Reply answer(const VResult<Unit>& result) { return result ? Reply::null() : Reply::fail(result.error().display()); }

}  // namespace

std::vector<Command> ws_rows() {
  return {
      {"vaviz_ws_connect", Runs::Task, {arg::record<WsSpec>("request", codec::read_value<WsSpec>)},
       [](Shell& shell, Args& a) {
         const std::string base = shell.config.base();
         VResult<std::optional<auth::Session>> session = auth::load_session(base);
         if (!session) return Reply::fail(session.error().display());
         if (!session->has_value()) return Reply::fail(session_gone());
         return answer(srl::ws_connect(base, **session, std::move(a.at<WsSpec>(0)), AppHandle::page()));
       }},
      {"vaviz_ws_send", Runs::MainThread, {arg::string("id"), arg::string("text")},
       [](Shell&, Args& a) {
         return answer(ws_engine::queue(a.at<std::string>(0), ws_engine::Outgoing::text_message(a.at<std::string>(1))));
       }},
      {"vaviz_ws_close", Runs::MainThread, {arg::string("id")},
       [](Shell&, Args& a) { return answer(ws_engine::close(a.at<std::string>(0))); }},
      {"vaviz_ws_status", Runs::Handler, {arg::string("id")},
       [](Shell&, Args& a) { return Reply::json(OrderedJson(ws_engine::is_open(a.at<std::string>(0)))); }},
  };
}

}  // namespace qm_vaviz::commands
