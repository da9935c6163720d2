/*
 * Tells the JSON codec how the two WebSocket records are laid out, pairing each key with the
 * member it stands for, and builds events that carry nothing but an id and a kind.
 */
#include "ws/ws_types.hpp"

namespace qm_vaviz {

WsEvent WsEvent::of(std::string id, std::string kind) {
  WsEvent event;
  event.id = std::move(id);
  event.kind = std::move(kind);
  return event;
}

}  // namespace qm_vaviz

namespace qm_vaviz::codec {

template <>
const RecordSpec<WsSpec>& spec_of<WsSpec>() {
  using W = WsSpec;
  // Allocated on first use and never deleted, so the reference stays valid even for code that runs
  // during static destruction; C++ runs this initialisation once even when threads race to it.
  static const RecordSpec<W>& spec = *new RecordSpec<W>{"WsSpec",
                                  {field::string("id", &W::id), field::string("url", &W::url),
                                   field::pairs("headers", &W::headers), field::strings("subprotocols", &W::subprotocols),
                                   field::optional_record("auth", &W::auth), field::records("secret_vars", &W::secret_vars),
                                   field::optional_record("oauth2", &W::oauth2),
                                   field::optional_record("proxy", &W::proxy),
                                   field::flag("guard_private_hosts", &W::guard_private_hosts),
                                   field::optional_unsigned("connect_timeout_ms", &W::connect_timeout_ms, "u64")},
                                  nullptr,
                                  true};
  return spec;
}

template <>
const RecordSpec<WsEvent>& spec_of<WsEvent>() {
  using E = WsEvent;
  // The width names "u64" and "u16" match the types of bytes and code in the record; changing a
  // member's type needs the same change here.
  static const RecordSpec<E>& spec = *new RecordSpec<E>{"WsEvent",
                                  {field::string("id", &E::id), field::string("kind", &E::kind),
                                   field::string("text", &E::text), field::flag("binary", &E::binary),
                                   field::unsigned_int("bytes", &E::bytes, "u64"),
                                   field::optional_unsigned("code", &E::code, "u16")}};
  return spec;
}

}  // namespace qm_vaviz::codec
