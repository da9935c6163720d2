// The mock server's and the webhook receiver's commands; each answers the
// server's status.

#include "commands/rows.hpp"
#include "local/mock.hpp"
#include "local/webhook.hpp"

namespace qm_vaviz::commands {

std::vector<Command> local_rows() {
  return {
      {"vaviz_mock_start", Runs::MainThread,
       {arg::port("port"), arg::record<std::vector<mock::MockRoute>>("routes", codec::read_values<mock::MockRoute>)},
       [](Shell&, Args& a) {
         VResult<mock::MockStatus> started = mock::start(a.at<std::uint16_t>(0), a.at<std::vector<mock::MockRoute>>(1));
         if (!started) return Reply::fail(started.error().display());
         return Reply{true, codec::write(started.value())};
       }},
      {"vaviz_mock_stop", Runs::MainThread, {},
       [](Shell&, Args&) {
         mock::stop();
         return Reply{true, codec::write(mock::status())};
       }},
      {"vaviz_mock_status", Runs::MainThread, {},
       [](Shell&, Args&) { return Reply{true, codec::write(mock::status())}; }},
      {"vaviz_webhook_start", Runs::MainThread,
       {arg::port("port"),
        arg::record<std::vector<webhook::WebhookTrigger>>("triggers", codec::read_values<webhook::WebhookTrigger>)},
       [](Shell&, Args& a) {
         VResult<webhook::WebhookStatus> started = webhook::start(
             AppHandle::page(), a.at<std::uint16_t>(0), a.at<std::vector<webhook::WebhookTrigger>>(1));
         if (!started) return Reply::fail(started.error().display());
         return Reply{true, codec::write(started.value())};
       }},
      {"vaviz_webhook_stop", Runs::MainThread, {},
       [](Shell&, Args&) {
         webhook::stop();
         return Reply{true, codec::write(webhook::status())};
       }},
      {"vaviz_webhook_status", Runs::MainThread, {},
       [](Shell&, Args&) { return Reply{true, codec::write(webhook::status())}; }},
  };
}

}  // namespace qm_vaviz::commands
