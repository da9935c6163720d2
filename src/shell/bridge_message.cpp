/*
 * Turns one text message from the page into a Call, or into a Refusal that says why not. The
 * checks run from cheapest to most specific: page shown and key present, then the JSON parse, then
 * the shape of the object. Only a failure of the first check is marked as coming from outside.
 */
#include "shell/bridge_message.hpp"

namespace qm_vaviz::bridge {
namespace {

Refusal outside() { return {true, kOutsideText}; }

// The key and the line feed that ends it lead the message.
bool carries_key(std::string_view text, std::string_view key) {
  // An empty key matches nothing. The strict size test keeps the index of the line feed in range:
  // with key "k1", "k1" alone fails and "k1\n{}" passes.
  return !key.empty() && text.size() > key.size() && text.substr(0, key.size()) == key && text[key.size()] == '\n';
}

}  // namespace

Result<Call, Refusal> decode(std::string_view text, std::string_view key, bool page_shown) {
  // Tested before parsing, so text without the key never reaches the JSON reader.
  if (!page_shown || !carries_key(text, key)) return err(outside());
  Result<codec::Node, JsonFault> parsed = codec::parse_value_text(text.substr(key.size() + 1), kMessageDepth);
  if (!parsed) return err(Refusal{false, std::string("invalid bridge message: ") + json_fault_text(parsed.error())});
  codec::Node& message = parsed.value();
  if (message.kind != codec::Node::Kind::Object) return err(Refusal{false, kUnknownText});

  const codec::Node* kind = codec::find_member(message, "kind");
  codec::Node* name = codec::find_member(message, "name");
  if (kind == nullptr || kind->kind != codec::Node::Kind::String || name == nullptr ||
      name->kind != codec::Node::Kind::String) {
    return err(Refusal{false, kUnknownText});
  }
  Call call;
  if (kind->text == "invoke") {
    call.kind = Call::Kind::Invoke;
  } else if (kind->text == "op") {
    call.kind = Call::Kind::Op;
  } else {
    return err(Refusal{false, kUnknownText});
  }
  // Moving the text out leaves the node itself in place, so the search for "args" below still
  // walks an intact tree.
  call.name = std::move(name->text);
  if (codec::Node* args = codec::find_member(message, "args"); args != nullptr) {
    call.args = std::move(*args);
  } else {
    call.args.kind = codec::Node::Kind::Object;
  }
  return call;
}

}  // namespace qm_vaviz::bridge
