/*
 * Serves canned HTTP answers on a loopback port by looking requests up in a table of finished
 * bytes. start() checks the route headers first, then hands the slot a builder that renders every
 * route through answer_of() into a RouteTable. From then on the table is const and shared by the
 * connections' exchanges, so a request costs one lookup and no formatting. The table's keys and
 * the lookups both come from route_key(), which is what makes them comparable.
 */
#include "local/mock.hpp"

#include <algorithm>
#include <memory>

#include "platform/unicode.hpp"

namespace qm_vaviz::codec {

template <>
const RecordSpec<mock::MockRoute>& spec_of<mock::MockRoute>() {
  // Allocated once on the first call and never deleted, so the reference stays valid even while
  // other statics are destroyed at exit.
  static const RecordSpec<mock::MockRoute>& spec = *new RecordSpec<mock::MockRoute>{
      "MockRoute",
      {field::string("method", &mock::MockRoute::method), field::string("path", &mock::MockRoute::path),
       field::unsigned_int("status", &mock::MockRoute::status, "u16"),
       field::pairs("headers", &mock::MockRoute::headers),
       field::string("body", &mock::MockRoute::body, false)},
      nullptr,
      true};
  return spec;
}

template <>
const RecordSpec<mock::MockStatus>& spec_of<mock::MockStatus>() {
  static const RecordSpec<mock::MockStatus>& spec = *new RecordSpec<mock::MockStatus>{
      "MockStatus",
      {field::flag("running", &mock::MockStatus::running, true),
       field::unsigned_int("port", &mock::MockStatus::port, "u16"),
       field::unsigned_int("routes", &mock::MockStatus::routes, "u64")}};
  return spec;
}

}  // namespace qm_vaviz::codec

namespace qm_vaviz::mock {
namespace {

// Bytes that would end a head line early or smuggle another one: every
// control byte, and in names the tab as well.
bool holds_control_byte(std::string_view text, bool tab_allowed) {
  // The cast to unsigned char matters where char is signed: the UTF-8 bytes of "é" (0xC3 0xA9)
  // would be negative there, compare below 0x20 and be taken for control bytes.
  return std::any_of(text.begin(), text.end(), [tab_allowed](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && !(tab_allowed && b == '\t')) || b == 0x7f;
  });
}

// The framing of the answer is the server's own: a route's saved example
// carries the original answer's, which would contradict it.
bool is_framing_header(std::string_view name) {
  // Trimmed before comparing, so "Content-Length " with a stray blank is dropped too and cannot
  // stand beside the computed length.
  const std::string_view bare = unicode::trim(name);
  return unicode::iequals(bare, "content-length") || unicode::iequals(bare, "transfer-encoding") ||
         unicode::iequals(bare, "connection");
}

bool has_header(const codec::Pairs& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& header) { return unicode::iequals(header.first, name); });
}

// Counts from one for the reader: index 0 with GET and /users gives "route 1 (GET /users)".
std::string route_name(std::size_t index, const MockRoute& route) {
  return "route " + std::to_string(index + 1) + " (" + route.method + " " + route.path + ")";
}

// answer_of() joins names and values into the head unescaped, so this has to pass before a table
// is built. Only headers are checked because a route's method and path never reach the answer's
// bytes and its body follows the finished head. The first offending header ends the check.
VResult<Unit> check_headers(const std::vector<MockRoute>& routes) {
  for (std::size_t i = 0; i < routes.size(); ++i) {
    for (const auto& [name, value] : routes[i].headers) {
      if (holds_control_byte(name, false) || holds_control_byte(value, true)) {
        return err(VavizError::http("cannot start the mock server: a header of " + route_name(i, routes[i]) +
                                    " holds a line break or another control character"));
      }
    }
  }
  return Unit{};
}

// Never destroyed: connections may still be writing it while the program exits.
const std::string& miss_answer() {
  // Method and path stay empty since answer_of() reads only status, headers and body.
  static const std::string* bytes = new std::string(answer_of(
      MockRoute{"", "", 404, {{"Content-Type", "application/json"}}, R"({"error":"no mock for this route"})"}));
  return *bytes;
}

}  // namespace

local::ServerSlot& server() {
  static local::ServerSlot S;
  return S;
}

// Without a "?" find() gives npos and substr() keeps the whole path. Example: "get" and
// "/users?page=2" give "GET /users". The path's case and any trailing slash still count.
std::string route_key(std::string_view method, std::string_view path) {
  return unicode::upper(method) + " " + std::string(path.substr(0, path.find('?')));
}

std::string_view reason_phrase(int status) {
  if (status >= 200 && status <= 299) return "OK";
  if (status == 404) return "Not Found";
  return "Status";
}

// Relies on headers that passed check_headers(). A name listed twice yields two lines in the
// route's order, as Set-Cookie needs. The length handed to answer_head() is the body's size in
// bytes, not characters, so a body of "é" counts as 2.
std::string answer_of(const MockRoute& route) {
  std::string lines;
  for (const auto& [name, value] : route.headers) {
    if (is_framing_header(name)) continue;
    lines += name + ": " + value + "\r\n";
  }
  if (!has_header(route.headers, "content-type")) lines += "Content-Type: application/json\r\n";
  if (!has_header(route.headers, "access-control-allow-origin")) lines += "Access-Control-Allow-Origin: *\r\n";
  return local::answer_head(route.status, reason_phrase(route.status), lines, route.body.size()) + route.body;
}

namespace {

// Holds a share of the table, so the answer bytes that answer() points into live as long as the
// exchange, even if the slot has moved on to another table.
class MockExchange : public local::Exchange {
 public:
  explicit MockExchange(std::shared_ptr<const RouteTable> table) : table_(std::move(table)) {}

  // The refusals come first because a malformed or overlong request line leaves no usable method
  // or target. head_complete is not consulted: the answer depends on the request line alone.
  local::Plan plan(const local::Request& request) override {
    if (request.malformed_line) return local::Plan::refuse(local::bad_request_answer());
    if (request.line_too_long) return local::Plan::refuse(local::uri_too_long_answer());
    if (request.head_too_large) return local::Plan::refuse(local::head_too_large_answer());
    // A declared body is read and dropped a buffer at a time, whatever its length.
    return local::Plan::body(request.declared_length, 0);
  }

  // Both branches are const std::string lvalues, so the conditional makes no temporary and the
  // returned view refers to the table's entry or the permanent miss answer. A copy here would
  // leave the view dangling.
  std::string_view answer(const local::Request& request, std::string) override {
    const auto hit = table_->find(route_key(request.method, request.target));
    return hit == table_->end() ? miss_answer() : hit->second;
  }

 private:
  std::shared_ptr<const RouteTable> table_;
};

}  // namespace

std::unique_ptr<local::Exchange> exchange(std::shared_ptr<const RouteTable> table) {
  return std::make_unique<MockExchange>(std::move(table));
}

VResult<MockStatus> start(std::uint16_t port, const std::vector<MockRoute>& routes) {
  // A refused start passes through Stopped like every other: the old server does not outlive it.
  if (VResult<Unit> checked = check_headers(routes); !checked) {
    server().stop();
    return err(std::move(checked).error());
  }
  // Capturing routes by reference is enough for the builder, which runs during this call. The
  // maker it returns outlives the call and therefore holds the table by value through its shared
  // pointer.
  VResult<local::Status> started = server().start(port, [&routes] {
    auto table = std::make_shared<RouteTable>();
    // On equal keys the later route replaces the earlier: "get /a?x=1" and "GET /a" both become
    // "GET /a", leaving one entry with the second one's answer.
    for (const MockRoute& route : routes) (*table)[route_key(route.method, route.path)] = answer_of(route);
    // Read before the move below, which leaves table null. It counts distinct keys, so it can be
    // smaller than routes.size().
    const std::uint64_t entries = table->size();
    std::shared_ptr<const RouteTable> shared = std::move(table);
    return local::Built{entries, [shared](std::uint16_t) { return exchange(shared); }};
  });
  if (!started) return err(std::move(started).error());
  return MockStatus{started->running, started->port, started->entries};
}

void stop() { server().stop(); }

MockStatus status() {
  const local::Status now = server().status();
  return MockStatus{now.running, now.port, now.entries};
}

}  // namespace qm_vaviz::mock
