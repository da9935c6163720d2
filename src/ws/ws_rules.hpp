#pragma once
// The rules of the WebSocket dial that need no network: where a connection
// goes (target authority, egress proxy), what the handshake request carries,
// the CONNECT exchange with an egress proxy, the private-host guard, the time
// limits, and the texts of a connection's failures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/request_types.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::ws_engine {

// ---- target and egress -----------------------------------------------------------

struct Authority {
  std::string host;  // ASCII lower case, no user information, IPv6 without brackets
  std::uint16_t port = 0;
  bool tls = false;  // wss
  bool operator==(const Authority&) const = default;
};

// The HTTP proxy a connection tunnels through.
struct Egress {
  std::string host;  // as written in the proxy URL, IPv6 without brackets
  std::uint16_t port = 8080;
  std::optional<std::string> user;
  std::optional<std::string> pass;  // from the proxy URL only
  bool operator==(const Egress&) const = default;
};

// Scheme, host and port of a ws:// or wss:// URL; messages quote `shown_url`.
VResult<Authority> authority_of(std::string_view url, std::string_view shown_url);

// The host a connection dials for the target's host: escapes decoded and
// converted as the HTTP side converts hosts (http_engine::normalize_host), and
// refused, naming the host as the page wrote it, unless it is a usable host
// under the one rule of both sides (http_engine::usable_host). Only what this
// gives is written into a CONNECT request or a Host line.
VResult<std::string> dial_host(std::string_view target_host, std::string_view shown_host);
// The refusal of a host that is not usable, naming it as the page wrote it.
std::string unusable_host_message(std::string_view shown_host);

// The egress proxy for a target: the request's own choice ("off", "custom"
// with its bypass list) or else the environment; none means a direct
// connection. A proxy that a CONNECT tunnel cannot use is refused.
VResult<std::optional<Egress>> resolve_egress(const std::optional<ProxySpec>& proxy, std::string_view host, bool tls);

// The Proxy-Authorization value: "Basic " + base64(user ":" pass).
std::string basic_auth(std::string_view user, std::string_view pass);

// ---- the private-host guard --------------------------------------------------------

// The refusal, naming the host as the page wrote it.
std::string guard_message(std::string_view shown_host);
// Whether the guard refuses a target host, read as the HTTP guard reads hosts
// (numeric forms, trailing dots, international names).
bool guard_refuses_host(std::string_view host);
// Whether the guard refuses an address that a direct connection would dial.
bool guard_refuses_address(std::string_view address);

// ---- the handshake request -------------------------------------------------------

// The headers that the handshake writes itself; a request header of one of
// these names replaces the handshake's own value.
bool is_handshake_header(std::string_view name);

struct HandshakeRequest {
  std::string host;    // the Host header
  std::string target;  // path and query, "/" when none
  codec::Pairs headers;  // the request's headers in order, after the handshake's own
};

inline constexpr std::size_t kMaxHandshakeHeaders = 32768;  // the handshake's own included

// The request for `url` (already substituted) dialled at `dial_host`: the
// request's headers, then the extra ones, then the subprotocols.
// `shown_names` maps a position in `headers` to the name the page wrote there.
VResult<HandshakeRequest> handshake_request(std::string_view url, std::string_view dial_host, const Authority& target,
                                            const codec::Pairs& headers, const codec::Pairs& extra_headers,
                                            const std::map<std::size_t, std::string>& shown_names,
                                            const std::vector<std::string>& subprotocols);

// A field name: a non-empty token.
bool valid_field_name(std::string_view name);
// A field value: no control byte but TAB, no DEL; bytes from 0x80 pass.
bool valid_field_value(std::string_view value);
// The subprotocols to offer: each trimmed of white space, the empty ones dropped.
std::vector<std::string> offered_subprotocols(const std::vector<std::string>& subprotocols);
// None when the subprotocol the server named (none: no such header) fits what
// was offered, else the description of the failure.
std::optional<std::string> subprotocol_mismatch(const std::vector<std::string>& offered,
                                                const std::optional<std::string>& accepted);

// None when every extension the server's answer names (`accepted`: the values
// of its Sec-WebSocket-Extensions lines) was offered in the request's headers,
// else the description of the failure.
std::optional<std::string> extension_mismatch(const codec::Pairs& request_headers,
                                              const std::vector<std::string>& accepted);

// ---- the CONNECT exchange --------------------------------------------------------

// The CONNECT request for a target through a proxy; a Proxy-Authorization line
// only with a user name (an absent password counts as empty).
std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& user,
                            std::optional<std::string_view> pass);

inline constexpr std::size_t kMaxTunnelReply = 8193;

enum class ReplyProgress { Incomplete, Complete, TooLarge };
// Where the proxy's reply stands after another byte.
ReplyProgress reply_progress(std::string_view buffer);
// None when the reply's status is 200 to 299, else the refusal message.
std::optional<std::string> tunnel_refusal(std::string_view reply);

// ---- time limits -----------------------------------------------------------------

inline constexpr std::uint64_t kDefaultDialLimitMs = 30000;
// The dial's limit: the request's connect_timeout_ms, the default bound when it has none (or 0).
std::uint64_t dial_limit_ms(std::optional<std::uint64_t> connect_timeout_ms);
// The failure of a dial that ran out of time: it names the request's own limit,
// and no number at all when the request set none.
std::string timeout_message(std::optional<std::uint64_t> connect_timeout_ms);
// How long a close waits for the peer's answer before the connection is dropped.
inline constexpr std::chrono::seconds kCloseAnswerLimit{5};

// ---- failures of an open connection ------------------------------------------------

enum class Failure {
  ConnectionClosed,  // "Connection closed normally"
  AlreadyClosed,     // "Trying to work with closed connection"
  WriteBufferFull,   // "Write buffer is full"
  AttackAttempt,     // "Attack attempt detected"
  Io,                // "IO error: " + detail
  Tls,               // "TLS error: " + detail
  Protocol,          // "WebSocket protocol error: " + detail
  Capacity,          // "Space limit exceeded: " + detail
  Utf8,              // "UTF-8 encoding error: " + detail
};
std::string describe(Failure kind, std::string_view detail = {});

}  // namespace qm_vaviz::ws_engine
