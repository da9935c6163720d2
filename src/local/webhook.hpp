#pragma once
// The webhook receiver: a request on its loopback port whose path matches a
// trigger raises "webhook-trigger" with the trigger's id and the body, and is
// answered 202. What a web page in the user's browser could send is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "local/loopback_server.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::webhook {

inline constexpr const char* kTriggerEvent = "webhook-trigger";
// A request never costs more body buffer than this.
inline constexpr std::size_t kMaxBody = 65536;

struct WebhookTrigger {
  std::string path;
  std::string id;
};

struct WebhookStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::uint64_t triggers = 0;
};

struct TriggerEvent {
  std::string id;
  std::string body;
};

// Normalised path -> trigger id.
using TriggerTable = std::unordered_map<std::string, std::string>;

using Server = local::Server;
local::ServerSlot& server();

VResult<WebhookStatus> start(AppHandle app, std::uint16_t port, const std::vector<WebhookTrigger>& triggers);
void stop();
WebhookStatus status();

// The path before its first "?"; nothing else changes.
std::string norm_path(std::string_view path);
// True for a header line (lower-cased) that only a browser adds: Origin and
// the Sec-Fetch-* family.
bool is_browser_header(std::string_view lower_line);
// False for a lower-cased Host line that does not name this machine with the
// receiver's port (a page behind a name that was made to resolve here); true
// for every other line.
bool is_own_host_line(std::string_view lower_line, std::uint16_t port);
// What the receiver makes of one connection's request on its port `port`:
// refusals for what a web page could send and for heads it cannot read, else
// the body (at most kMaxBody bytes) and, for a trigger's path, the event and 202.
std::unique_ptr<local::Exchange> exchange(std::shared_ptr<const TriggerTable> table, AppHandle app,
                                          std::uint16_t port);

}  // namespace qm_vaviz::webhook

namespace qm_vaviz::codec {
template <>
const RecordSpec<webhook::WebhookTrigger>& spec_of<webhook::WebhookTrigger>();
template <>
const RecordSpec<webhook::WebhookStatus>& spec_of<webhook::WebhookStatus>();
template <>
const RecordSpec<webhook::TriggerEvent>& spec_of<webhook::TriggerEvent>();
}  // namespace qm_vaviz::codec
