/*
 * Puts the same rules around each account request: which server addresses may be contacted, how
 * long an exchange may take and how much of the answer is read. `call` checks the base, joins the
 * URL, lets `bound_call` set the limits, then adds the bearer token and JSON body and sends once.
 * A DeadlineScope further up the stack shortens those limits through the running task's deadline.
 * The remaining functions turn failures and statuses into the shared error texts.
 */
#include "account/server.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "platform/loopback_socket.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::codec {
RecordSpec<auth::TokenReply> record_table(Tag<auth::TokenReply>) {
  return {"TokenReply", {field::optional_string("token", &auth::TokenReply::token)}};
}
}  // namespace qm_vaviz::codec

namespace qm_vaviz::auth {

bool is_safe_base(std::string_view base) {
  GUri* uri = g_uri_parse(std::string(base).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string scheme = unicode::ascii_lower(g_uri_get_scheme(uri));
  const char* raw_host = g_uri_get_host(uri);
  const std::string host = raw_host != nullptr ? raw_host : "";
  // The scheme and host were copied into strings above because the pointers GLib returned belong
  // to `uri` and end with it.
  g_uri_unref(uri);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // Both readings must name this machine: ours and the one of the client that connects.
  const std::optional<std::string> dialed = http_client::url_host(base);
  return net::is_loopback_host(host) && dialed && net::is_loopback_host(*dialed);
}

std::string url_for(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

namespace {

// The flag decides what happens past the limit: false fails the call, because a record cut short
// is useless, and true keeps the beginning, which is enough for a refusal.
std::optional<http_client::BodyLimit> server_body_limit(std::uint16_t status) {
  if (is_success(status) || status == 409) return http_client::BodyLimit{kRecordCap, false};
  return http_client::BodyLimit{kRefusalRead, true};
}

}  // namespace

// The moment belongs to the task, not to the thread: a task that waits may go on on another thread.
DeadlineScope::DeadlineScope(std::optional<std::chrono::steady_clock::time_point> by)
    : previous_(runtime::call_deadline()) {
  std::optional<std::chrono::steady_clock::time_point>& deadline = runtime::call_deadline();
  // A scope can only tighten the deadline: with 5 s left, an inner scope of 20 s changes nothing
  // and one of 2 s takes effect. An empty `by` leaves it as it was.
  if (by && (!deadline || *by < *deadline)) deadline = by;
}

// Puts back the value found on entry, so nested scopes must end in reverse order, as local
// variables do.
DeadlineScope::~DeadlineScope() { runtime::call_deadline() = previous_; }

std::optional<Failure> bound_call(http_client::Request& request) {
  request.connect_timeout = kConnectLimit;
  request.total_timeout = kCallLimit;
  request.body_limit = server_body_limit;
  if (const std::optional<std::chrono::steady_clock::time_point>& deadline = runtime::call_deadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so less than one millisecond left already
    // counts as timed out and nothing is sent.
    if (left.count() <= 0) return Failure{Failure::Kind::Timeout, "operation timed out", false};
    // With 30 s left the exchange gets 30 s and connecting keeps its 10 s; with 4 s left both get
    // 4 s.
    request.total_timeout = std::min(kCallLimit, left);
    request.connect_timeout = std::min(kConnectLimit, left);
  }
  return std::nullopt;
}

// The base is checked before the bearer token or body is put into a request. A refusal has the
// kind Build, which lets callers tell it from a network failure.
Transport call(std::string_view base, const char* method, std::string_view path, const Json* body,
               const SecretString* bearer) {
  if (!is_safe_base(base)) {
    return err(Failure{Failure::Kind::Build,
                       "refusing to contact " + std::string(base) +
                           ": the server address must use https (plain http only on this machine)",
                       false});
  }
  http_client::Request request;
  request.method = method;
  request.url = url_for(base, path);
  if (std::optional<Failure> late = bound_call(request)) return err(std::move(*late));
  if (bearer != nullptr) request.authorization = http_client::bearer(*bearer);
  if (body != nullptr) {
    request.body = json_text(*body);  // parsed objects are maps: the keys come out sorted
    request.headers.push_back({"Content-Type", "application/json"});
  }
  return http_client::send_once(request);
}

// Only a failed connection or a time-out suggests that the server is down; other failures, such as
// a refused base, keep the client's own text.
VavizError unreachable(std::string_view base, const Failure& failure) {
  if (failure.kind == Failure::Kind::Connect || failure.kind == Failure::Kind::Timeout) {
    return VavizError::http("Can't reach Plorvex at " + std::string(base) + " \u2014 is the server running?");
  }
  return client_error(failure);
}

VavizError client_error(const Failure& failure) { return VavizError::http(failure.message); }

// `activity` completes the sentence after "while", so it has to be worded like "verifying your
// code".
VavizError session_expired(std::string_view activity) {
  return VavizError::session_expired("your Plorvex session expired while " + std::string(activity));
}

VavizError unexpected_status(long status, std::string_view subject) {
  return VavizError::http("Plorvex returned " + http_client::status_text(status) + " for " + std::string(subject));
}

}  // namespace qm_vaviz::auth
