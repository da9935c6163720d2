#pragma once
// The root certificates that wss:// connections trust: the public TLS server
// authorities of the Mozilla CA program, as PEM, compiled into the program at
// build time (from Debian's ca-certificates), never the desktop's trust store.

namespace qm_vaviz::ws_engine {

extern const char kMozillaRoots[];

}  // namespace qm_vaviz::ws_engine
