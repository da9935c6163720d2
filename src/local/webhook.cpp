/*
 * Turns HTTP requests on a loopback port into trigger events for the application. For each
 * connection a WebhookExchange first sees the header lines and notes signs of a web page, then
 * plan() refuses, closes or asks for the body, and answer() looks the path up and emits the event.
 * That order matters, since plan() relies on what header() has gathered. The request method plays
 * no part in the lookup, and the trigger table is const once start() has built it.
 */
#include "local/webhook.hpp"

#include <algorithm>
#include <memory>

#include "platform/unicode.hpp"

namespace qm_vaviz::codec {

template <>
const RecordSpec<webhook::WebhookTrigger>& spec_of<webhook::WebhookTrigger>() {
  // Built on first use and never deleted, so a late codec call during exit still finds it.
  static const RecordSpec<webhook::WebhookTrigger>& spec = *new RecordSpec<webhook::WebhookTrigger>{
      "WebhookTrigger",
      {field::string("path", &webhook::WebhookTrigger::path), field::string("id", &webhook::WebhookTrigger::id)},
      nullptr,
      true};
  return spec;
}

template <>
const RecordSpec<webhook::WebhookStatus>& spec_of<webhook::WebhookStatus>() {
  static const RecordSpec<webhook::WebhookStatus>& spec = *new RecordSpec<webhook::WebhookStatus>{
      "WebhookStatus",
      {field::flag("running", &webhook::WebhookStatus::running, true),
       field::unsigned_int("port", &webhook::WebhookStatus::port, "u16"),
       field::unsigned_int("triggers", &webhook::WebhookStatus::triggers, "u64")}};
  return spec;
}

template <>
const RecordSpec<webhook::TriggerEvent>& spec_of<webhook::TriggerEvent>() {
  static const RecordSpec<webhook::TriggerEvent>& spec = *new RecordSpec<webhook::TriggerEvent>{
      "TriggerEvent",
      {field::string("id", &webhook::TriggerEvent::id), field::string("body", &webhook::TriggerEvent::body)}};
  return spec;
}

}  // namespace qm_vaviz::codec

namespace qm_vaviz::webhook {
namespace {

// Content-Length comes from the byte size of the body passed here, so head and body cannot
// disagree.
std::string json_answer(int status, std::string_view reason, std::string_view body) {
  return local::answer_head(status, reason, "Content-Type: application/json\r\n", body.size()) + std::string(body);
}

// The fixed answers are never destroyed: connections may still be writing
// them while the program exits.
const std::string& accepted_answer() {
  static const std::string* bytes = new std::string(json_answer(202, "Accepted", R"({"status":"accepted"})"));
  return *bytes;
}

const std::string& miss_answer() {
  static const std::string* bytes =
      new std::string(json_answer(404, "Not Found", R"({"error":"no trigger for this path"})"));
  return *bytes;
}

const std::string& refused_answer() {
  static const std::string* bytes =
      new std::string(json_answer(403, "Forbidden", R"({"error":"requests from a web page are refused"})"));
  return *bytes;
}

}  // namespace

local::ServerSlot& server() {
  static local::ServerSlot S;
  return S;
}

// Applied to the triggers' paths and to request targets alike, so "/hook?x=1" finds a trigger on
// "/hook" and a query written in a trigger's path is ignored.
std::string norm_path(std::string_view path) { return std::string(path.substr(0, path.find('?'))); }

// True means the line gives no reason to refuse, which includes every line that is not a Host
// line. The name is compared with lower-case "host", so the caller must pass the line lower-cased.
bool is_own_host_line(std::string_view lower_line, std::uint16_t port) {
  const std::size_t colon = lower_line.find(':');
  if (colon == std::string_view::npos || unicode::trim(lower_line.substr(0, colon)) != "host") return true;
  const std::string_view value = unicode::trim(lower_line.substr(colon + 1));
  // The last colon is the one before the port, as IPv6 addresses hold colons themselves:
  // "[::1]:8080" splits into "[::1]" and "8080". The port is compared as text and must be present,
  // so "localhost" alone or "localhost:08080" fails on port 8080.
  const std::size_t port_colon = value.rfind(':');
  if (port_colon == std::string_view::npos || value.substr(port_colon + 1) != std::to_string(port)) return false;
  const std::string_view host = value.substr(0, port_colon);
  // An IPv6 address is only ever written in brackets here.
  if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) return false;
  return net::is_loopback_host(host);
}

// Browsers set Origin and the Sec-Fetch- headers themselves and page scripts cannot remove them.
// The name alone decides, whatever the value: "origin: null" counts as well. Expects a lower-cased
// line.
bool is_browser_header(std::string_view lower_line) {
  const std::size_t colon = lower_line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = unicode::trim(lower_line.substr(0, colon));
  return name == "origin" || name.starts_with("sec-fetch-");
}

namespace {

class WebhookExchange : public local::Exchange {
 public:
  WebhookExchange(std::shared_ptr<const TriggerTable> table, AppHandle app, std::uint16_t port)
      : table_(std::move(table)), app_(std::move(app)), port_(port) {}

  // A page that had a name of its own resolve to this machine sends that name as the Host.
  void header(std::string_view lower_line) override {
    // Only ever set, never cleared: one telling line settles the matter, whatever lines follow.
    if (is_browser_header(lower_line) || !is_own_host_line(lower_line, port_)) from_browser_ = true;
  }

  // The two request-line refusals come before the empty-method test, because nothing else of such
  // a request was read. The browser test comes before any body is asked for, so a refused request
  // never reaches answer() and fires nothing.
  local::Plan plan(const local::Request& request) override {
    if (request.malformed_line) return local::Plan::refuse(local::bad_request_answer());
    if (request.line_too_long) return local::Plan::refuse(local::uri_too_long_answer());
    // A connection that asks nothing fires nothing and gets no answer.
    if (request.method.empty()) return local::Plan::close();
    // A head cut short may have hidden a browser's header, so it counts as one.
    if (from_browser_ || !request.head_complete) return local::Plan::refuse(refused_answer());
    // The minimum is taken in 64 bits before the cast. With a 32-bit size_t, casting first would
    // turn a declared 4294967297 into 1. Of a longer body just the first kMaxBody bytes are kept.
    return local::Plan::body(0, static_cast<std::size_t>(std::min<std::uint64_t>(request.declared_length, kMaxBody)));
  }

  // An unknown path emits nothing. The kept body comes whole or not at all, so one that broke off
  // still fires its trigger, with an empty body. The bytes may be anything, hence utf8_lossy()
  // before they go into the JSON event. Without an emit function the caller still gets 202.
  std::string_view answer(const local::Request& request, std::string body) override {
    const auto hit = table_->find(norm_path(request.target));
    if (hit == table_->end()) return miss_answer();
    // The event is on its way before the caller hears 202.
    if (app_.emit) app_.emit(kTriggerEvent, codec::write(TriggerEvent{hit->second, unicode::utf8_lossy(body)}));
    return accepted_answer();
  }

 private:
  std::shared_ptr<const TriggerTable> table_;
  AppHandle app_;
  // The port actually bound, which the Host line has to name.
  std::uint16_t port_;
  bool from_browser_ = false;
};

}  // namespace

std::unique_ptr<local::Exchange> exchange(std::shared_ptr<const TriggerTable> table, AppHandle app,
                                          std::uint16_t port) {
  return std::make_unique<WebhookExchange>(std::move(table), std::move(app), port);
}

VResult<WebhookStatus> start(AppHandle app, std::uint16_t port, const std::vector<WebhookTrigger>& triggers) {
  VResult<local::Status> started = server().start(port, [&] {
    auto table = std::make_shared<TriggerTable>();
    // Triggers whose paths differ only after the "?" share one entry, and the last one's id wins.
    for (const WebhookTrigger& trigger : triggers) (*table)[norm_path(trigger.path)] = trigger.id;
    const std::uint64_t entries = table->size();
    std::shared_ptr<const TriggerTable> shared = std::move(table);
    // The maker outlives this call, so it copies the table pointer and app. Its own port parameter
    // hides the requested one: when start() is asked for port 0, only the server's real port can
    // match a Host line.
    return local::Built{entries, [shared, app](std::uint16_t port) { return exchange(shared, app, port); }};
  });
  if (!started) return err(std::move(started).error());
  return WebhookStatus{started->running, started->port, started->entries};
}

void stop() { server().stop(); }

WebhookStatus status() {
  const local::Status now = server().status();
  return WebhookStatus{now.running, now.port, now.entries};
}

}  // namespace qm_vaviz::webhook
