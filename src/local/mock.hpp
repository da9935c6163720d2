#pragma once
// The mock server: canned answers (routes) on a loopback port, every other
// request answered with the miss response.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "local/loopback_server.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::mock {

struct MockRoute {
  std::string method;
  std::string path;
  std::uint16_t status = 0;
  codec::Pairs headers;
  std::string body;
};

struct MockStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::uint64_t routes = 0;
};

// Route key -> the route's whole answer, head and body, built once at start.
using RouteTable = std::unordered_map<std::string, std::string>;

using Server = local::Server;
local::ServerSlot& server();

// Refuses routes whose headers could break the head (a control byte in a name
// or value); nothing is stopped or started then.
VResult<MockStatus> start(std::uint16_t port, const std::vector<MockRoute>& routes);
void stop();
MockStatus status();

// The method upper-cased, a blank, the path before its first "?".
std::string route_key(std::string_view method, std::string_view path);
// "OK" for 200 to 299, "Not Found" for 404, "Status" otherwise.
std::string_view reason_phrase(int status);
// A route's answer as it is sent: the route headers without framing headers,
// then Content-Type and Access-Control-Allow-Origin unless the route has them,
// the frame's Content-Length and Connection lines, and the body.
std::string answer_of(const MockRoute& route);
// What the server makes of one connection's request: refusals for heads it
// cannot read, else the body read and dropped and the route's answer (or the
// miss answer).
std::unique_ptr<local::Exchange> exchange(std::shared_ptr<const RouteTable> table);

}  // namespace qm_vaviz::mock

namespace qm_vaviz::codec {
template <>
const RecordSpec<mock::MockRoute>& spec_of<mock::MockRoute>();
template <>
const RecordSpec<mock::MockStatus>& spec_of<mock::MockStatus>();
}  // namespace qm_vaviz::codec
