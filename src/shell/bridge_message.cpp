#include "shell/bridge_message.hpp"

namespace qm_vaviz::bridge {
namespace {

Refusal outside() { return {true, kOutsideText}; }

// The key and the line feed that ends it lead the message.
bool carries_key(std::string_view text, std::string_view key) {
  return !key.empty() && text.size() > key.size() && text.substr(0, key.size()) == key && text[key.size()] == '\n';
}

}  // namespace

Result<Call, Refusal> decode(std::string_view text, std::string_view key, bool page_shown) {
  if (!page_shown || !carries_key(text, key)) return err(outside());
  Result<Json, JsonFault> parsed = parse_json(text.substr(key.size() + 1), kMessageDepth);
  if (!parsed) return err(Refusal{false, std::string("invalid bridge message: ") + json_fault_text(parsed.error())});
  if (!parsed->is_object()) return err(Refusal{false, kUnknownText});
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
