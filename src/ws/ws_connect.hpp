#pragma once
// The preparation of a WebSocket connect, done like that of a request: every
// vault-held value borrowed with its purpose text and put where it belongs,
// at most one authentication header, the egress proxy's password, then the
// dial. It lives in namespace srl beside the request preparation; its folder
// is ws/ because it calls the dial, which stands on the request engine.

#include <string_view>

#include "account/auth.hpp"
#include "core/error.hpp"
#include "http/http_engine.hpp"
#include "http/send.hpp"
#include "ws/ws_types.hpp"

namespace qm_vaviz::srl {

// The limit of a connect: its dial limit, which its preparation takes from.
CommandLimit ws_connect_limit(const WsSpec& spec);

VResult<Unit> ws_connect(std::string_view base, const auth::Session& session, WsSpec spec, AppHandle app);

}  // namespace qm_vaviz::srl
