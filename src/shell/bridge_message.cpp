#include "shell/bridge_message.hpp"

namespace qm_vaviz::bridge {
namespace {

Refusal outside() { return {true, kOutsideText}; }

bool carries_key(const Json& message, std::string_view key) {
  const auto found = message.find("key");
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == key;
}

}  // namespace

Result<Call, Refusal> decode(std::string_view text, std::string_view key, bool page_shown) {
  if (!page_shown) return err(outside());
  Result<Json, JsonFault> parsed = parse_json(text, kMessageDepth);
  if (!parsed && parsed.error() == JsonFault::TooDeep) {
    return err(Refusal{false, std::string("invalid bridge message: ") + json_fault_text(JsonFault::TooDeep)});
  }
  if (!parsed || !parsed->is_object() || !carries_key(*parsed, key)) return err(outside());
  Json& message = parsed.value();

  const auto kind = message.find("kind");
  const auto name = message.find("name");
  if (kind == message.end() || !kind->is_string() || name == message.end() || !name->is_string()) {
    return err(Refusal{false, kUnknownText});
  }
  Call call;
  const std::string& kind_text = kind->get_ref<const std::string&>();
  if (kind_text == "invoke") {
    call.kind = Call::Kind::Invoke;
  } else if (kind_text == "op") {
    call.kind = Call::Kind::Op;
  } else {
    return err(Refusal{false, kUnknownText});
  }
  call.name = name->get<std::string>();
  const auto args = message.find("args");
  call.args = args == message.end() ? Json::object() : std::move(*args);
  return call;
}

}  // namespace qm_vaviz::bridge
