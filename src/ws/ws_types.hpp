#pragma once
// The records of the WebSocket client: the connect request the page sends
// (WsSpec) and the payload of every "vaviz-ws" event (WsEvent).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/request_types.hpp"
#include "platform/json_codec.hpp"
#include "schemes/oauth_records.hpp"

namespace qm_vaviz {

// One connection as the page asks for it. Vault-held values appear only as
// references (auth, secret_vars, oauth2, the proxy's credential).
struct WsSpec {
  std::string id;   // the page's connection id: registry key and event id
  std::string url;  // ws:// or wss://; may hold {{name}} placeholders
  codec::Pairs headers;
  std::vector<std::string> subprotocols;
  std::optional<AuthSpec> auth;
  std::vector<SecretVar> secret_vars;
  std::optional<oauth::Oauth2Spec> oauth2;  // when present, auth is not looked at
  std::optional<ProxySpec> proxy;
  bool guard_private_hosts = false;
  std::optional<std::uint64_t> connect_timeout_ms;  // none or 0: the default bound
  bool operator==(const WsSpec&) const = default;
};

// The payload of "vaviz-ws": one open, message, close or error of a connection.
struct WsEvent {
  std::string id;
  std::string kind;  // "open", "message", "close", "error"
  std::string text;  // message text, close reason, error text, accepted subprotocol
  bool binary = false;
  std::uint64_t bytes = 0;           // a message's length in bytes (UTF-8 for text)
  std::optional<std::uint16_t> code;  // close: the peer's status code; open: the HTTP status
  bool operator==(const WsEvent&) const = default;

  // An event with only its id and kind set.
  static WsEvent of(std::string id, std::string kind);
};

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
template <>
const RecordSpec<WsSpec>& spec_of<WsSpec>();
template <>
const RecordSpec<WsEvent>& spec_of<WsEvent>();
}  // namespace qm_vaviz::codec
