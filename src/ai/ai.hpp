#pragma once
// The one piece of process-wide state of the AI assistant: the Stop count.

#include <atomic>
#include <cstdint>

namespace qm_vaviz::ai {

// ai_cancel adds one. A streamed chat remembers the count it started under
// and ends as soon as the count has moved on, so a Stop ends exactly the
// streams that were running (or about to start receiving) when it came, and
// a later stream's answer cannot undo it.
inline std::atomic<std::uint64_t> CANCEL{0};

inline void cancel_streams() { CANCEL.fetch_add(1); }

}  // namespace qm_vaviz::ai
