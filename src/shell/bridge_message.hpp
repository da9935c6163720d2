#pragma once
// The bridge's messages as the native side reads them, apart from the window,
// so that a message of any shape can be tried without one.
//
// A message is this process's key, a line feed, and the JSON text {kind,
// name, args} as the page wrote it (the relay adds the key in front and reads
// nothing of the rest, so arguments of any size are written once). It is
// answered only while the view shows the embedded page and only when it
// begins with the key; then `kind` must be "invoke" or "op" and `name` a
// string, and `args` (any value; absent reads as an empty object) goes to the
// command or the shell operation. The text is read straight into the codec's
// nodes, the tree the command reads its arguments from.

#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/json_text.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::bridge {

struct Call {
  enum class Kind { Invoke, Op };
  Kind kind = Kind::Invoke;
  std::string name;
  codec::Node args;
};

// Why a message is not served, and the error text its sender receives.
struct Refusal {
  bool from_outside = false;  // not shown to be the page's script: worth a diagnostic line
  std::string text;
};

inline constexpr const char* kOutsideText = "the bridge answers only the embedded page";
inline constexpr const char* kUnknownText = "unknown bridge message";

// The envelope wraps the arguments in one object, so a message may nest one
// level deeper than the arguments themselves.
inline constexpr int kMessageDepth = kMaxJsonDepth + 1;

// Reads one message; `page_shown` tells whether the view shows the embedded page.
Result<Call, Refusal> decode(std::string_view text, std::string_view key, bool page_shown);

}  // namespace qm_vaviz::bridge
