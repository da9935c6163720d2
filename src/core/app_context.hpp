#pragma once
// The application context: the fixed description of the window, the page and
// the facilities, compiled into the executable. The page's files come from the
// embedded resource bundle generated from the built page.

#include "core/app_info.hpp"

namespace qm_vaviz::app_context {

struct WindowSpec {
  const char* label;
  const char* page;
  const char* title;
  int width;
  int height;
};

inline constexpr WindowSpec kMainWindow{"main", "index.html", app_info::kProductName, 1200, 800};

// Resource paths inside the embedded bundle.
inline constexpr const char* kPageResourceRoot = "/com/quillmarn/PlorvexApi/ui";
inline constexpr const char* kBridgeScriptResource = "/com/quillmarn/PlorvexApi/native/bridge.js";
inline constexpr const char* kBridgeRelayResource = "/com/quillmarn/PlorvexApi/native/bridge_relay.js";
inline constexpr const char* kWindowIconResource = "/com/quillmarn/PlorvexApi/native/icon-32.png";

}  // namespace qm_vaviz::app_context
