// vaviz_send: the page's road for every HTTP request.

#include "account/auth.hpp"
#include "commands/rows.hpp"
#include "http/send.hpp"

namespace qm_vaviz::commands {

std::vector<Command> http_rows() {
  return {
      {"vaviz_send", Runs::Task, {arg::record<RequestSpec>("request", codec::read_value<RequestSpec>)},
       [](Shell& shell, Args& a) {
         const std::string base = shell.config.base();
         VResult<std::optional<auth::Session>> session = auth::load_session(base);
         if (!session) return Reply::fail(session.error().display());
         if (!session->has_value()) return Reply::fail(session_gone());
         VResult<HttpResponse> response =
             srl::send(std::move(a.at<RequestSpec>(0)), base, **session, AppHandle::page());
         if (!response) return Reply::fail(response.error().display());
         return Reply{true, codec::write(response.value())};
       }},
  };
}

}  // namespace qm_vaviz::commands
