#pragma once
// What the script runner and the script engine's process say to each other,
// as frames (platform/frames.hpp) over their socket:
//
//   engine -> runner  Ready   once, when the engine has set itself up and is confined
//   runner -> engine  Run     the binding, the script and the four limits of one run
//   engine -> runner  Entry   every entry the prelude records, as it does (a JSON array:
//                             "log", line | "check", name, passed, error | "var", scope, key, value)
//   engine -> runner  Done    the run's ScriptOutput as JSON text
//
// One run at a time; the engine waits for the next Run after its Done.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frames.hpp"
#include "platform/js.hpp"
#include "platform/json.hpp"
#include "script/script.hpp"

namespace qm_vaviz::script::protocol {

inline constexpr char kReady = 'H';
inline constexpr char kRun = 'R';
inline constexpr char kEntry = 'E';
inline constexpr char kDone = 'D';

// The most a Run may hold (its binding carries the whole context, a response
// body among it), and the most any frame of the engine's may hold.
inline constexpr std::size_t kMaxRunBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMaxEngineFrameBytes = kMaxOutputBytes + (std::size_t{64} << 10);
// What the entries of one run may hold in all; later entries are not told.
inline constexpr std::size_t kMaxToldBytes = kMaxOutputBytes;

struct RunRequest {
  std::string binding;
  std::string script;
  js::Limits limits;
};

std::string encode_run(std::string_view binding, std::string_view script, const js::Limits& limits);
std::optional<RunRequest> decode_run(frames::Frame&& frame);

// The Entry frame of what the prelude told.
std::string encode_entry(const std::vector<Json>& told);
// Adds the entry of an Entry frame's field to `partial`, within the caps of
// an output; an entry that is not one of the three shapes is dropped.
void apply_entry(std::string_view field, ScriptOutput& partial);

std::string encode_done(const ScriptOutput& output);
// The output of a Done frame; nothing when it is not a ScriptOutput.
std::optional<ScriptOutput> decode_done(const frames::Frame& frame);

}  // namespace qm_vaviz::script::protocol
