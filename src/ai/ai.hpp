#pragma once

#include <atomic>

namespace qm_vaviz::ai {

// One flag for every streamed chat: set by ai_cancel, reset when a provider
// accepts a new request.
inline std::atomic<bool> CANCEL{false};

}  // namespace qm_vaviz::ai
