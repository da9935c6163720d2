#pragma once
// The bridge's messages as the native side reads them, apart from the window,
// so that a message of any shape can be tried without one.
//
// A message is JSON text {key, kind, name, args}. It is answered only while
// the view shows the embedded page and only when it carries this process's
// key; then `kind` must be "invoke" or "op" and `name` a string, and `args`
// (any value; absent reads as an empty object) goes to the command or the
// shell operation.

#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::bridge {

struct Call {
  enum class Kind { Invoke, Op };
  Kind kind = Kind::Invoke;
  std::string name;
  Json args;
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
