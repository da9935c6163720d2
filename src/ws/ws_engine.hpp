#pragma once
// The WebSocket dial: ws_engine::connect turns one prepared connect request
// into a live connection registered under the page's id. It checks the
// target (authority, private-host guard), picks the egress (direct or an HTTP
// CONNECT tunnel), performs TLS for wss:// against the compiled-in root set
// and the handshake, all within the dial's time limit, then hands the
// connection to its writer and reader, which report through "vaviz-ws".
// Boost.Beast is seen only by ws_engine.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/http_engine.hpp"
#include "platform/json_codec.hpp"
#include "platform/masking.hpp"
#include "platform/secret_string.hpp"
#include "ws/ws_registry.hpp"
#include "ws/ws_rules.hpp"
#include "ws/ws_types.hpp"

namespace qm_vaviz::ws_engine {

// What the connect command hands to the dial beside the prepared request.
struct ConnectExtras {
  codec::Pairs extra_headers;  // the authentication header, sent after the request's own
  std::string shown_url;       // the URL as the page sent it: the only one messages quote
  std::map<std::size_t, std::string> shown_header_names;  // header position -> the name the page wrote
  std::optional<SecretString> proxy_password;  // borrowed; preferred to a password in the proxy URL
  std::optional<AppHandle> app;                // where the connection's events go
  std::optional<std::uint64_t> dial_limit_ms;  // what the preparation left of the dial's limit
  // Every value released for the handshake: hidden in the dial's errors and in
  // what the peer sends, for as long as the connection lives.
  std::shared_ptr<masking::Mask> released = std::make_shared<masking::Mask>();
};

VResult<Unit> connect(const WsSpec& spec, const ConnectExtras& extras);

// For tests: trusts one more root certificate (PEM) beside the compiled-in set.
void trust_root_for_tests(std::string_view pem);
// Tests shorten the bound of a dial that sets no limit of its own.
void set_default_dial_limit_for_tests(std::uint64_t ms);
// Tests lengthen how long a connection waits for the peer to end TCP after
// its end (kCloseAnswerLimit otherwise).
void set_close_wait_for_tests(std::chrono::milliseconds wait);

}  // namespace qm_vaviz::ws_engine
