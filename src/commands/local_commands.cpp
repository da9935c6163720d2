// The mock server's and the webhook receiver's commands; each answers the
// server's status.

#include "commands/rows.hpp"
#include "local/mock.hpp"
#include "local/webhook.hpp"

namespace qm_vaviz::commands {

// Ties two local servers to the page with start, stop and status rows, all run synchronously on
// the main thread, so calls never overlap and each answer is ready when dispatch returns.
std::vector<Command> local_rows() {
  return {
      row("vaviz_mock_start", Runs::MainThread,
          [](Shell&, std::uint16_t port, const std::vector<mock::MockRoute>& routes) {
            // The decoder lets 0 to 65535 through, so port 0 does reach this call, while 65536 or
            // one unreadable route is answered as an argument error before anything starts.
            return mock::start(port, routes);
          },
          arg::port("port"), arg::records<mock::MockRoute>("routes")),
      row("vaviz_mock_stop", Runs::MainThread,
          [](Shell&) {
            mock::stop();
            // Read after the stop, so the answer shows the state it left.
            return VResult<mock::MockStatus>(mock::status());
          }),
      row("vaviz_mock_status", Runs::MainThread, [](Shell&) { return VResult<mock::MockStatus>(mock::status()); }),
      row("vaviz_webhook_start", Runs::MainThread,
          [](Shell&, std::uint16_t port, const std::vector<webhook::WebhookTrigger>& triggers) {
            return webhook::start(AppHandle::page(), port, triggers);
          },
          arg::port("port"), arg::records<webhook::WebhookTrigger>("triggers")),
      row("vaviz_webhook_stop", Runs::MainThread,
          [](Shell&) {
            webhook::stop();
            return VResult<webhook::WebhookStatus>(webhook::status());
          }),
      row("vaviz_webhook_status", Runs::MainThread,
          [](Shell&) { return VResult<webhook::WebhookStatus>(webhook::status()); }),
  };
}

}  // namespace qm_vaviz::commands
