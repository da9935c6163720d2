/*
 * Translates between the runner's and the engine's values and the frames on their socket. A Run
 * travels as six text fields, while an Entry and a Done each carry one field of JSON. Decoders
 * answer malformed input with nothing, and apply_entry ignores it, so the caller decides whether
 * to end the exchange.
 */
#include "script/engine_protocol.hpp"

#include <charconv>

namespace qm_vaviz::script::protocol {
namespace {

// Accepts a number only if it fills the whole text: "12x", an empty text, an overflow, or "-1" for
// an unsigned type gives nothing.
template <class Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> text_or_null(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

// decode_run reads these fields by position, so a change to their order or number must be made in
// both.
std::string encode_run(std::string_view binding, std::string_view script, const js::Limits& limits) {
  const std::string loops = std::to_string(limits.loop_iterations);
  const std::string calls = std::to_string(limits.nested_calls);
  const std::string time = std::to_string(limits.time.count());
  const std::string heap = std::to_string(limits.heap_bytes);
  return frames::encode(kRun, {binding, script, loops, calls, time, heap});
}

std::optional<RunRequest> decode_run(frames::Frame&& frame) {
  if (frame.kind != kRun || frame.fields.size() != 6) return std::nullopt;
  const auto loops = number_of<std::uint64_t>(frame.fields[2]);
  const auto calls = number_of<std::uint32_t>(frame.fields[3]);
  const auto time = number_of<std::int64_t>(frame.fields[4]);
  const auto heap = number_of<std::size_t>(frame.fields[5]);
  if (!loops || !calls || !time || !heap) return std::nullopt;
  // All limits have parsed by now, so a rejected frame still has its strings when they are moved
  // out below.
  RunRequest request;
  request.binding = std::move(frame.fields[0]);
  request.script = std::move(frame.fields[1]);
  request.limits.loop_iterations = *loops;
  request.limits.nested_calls = *calls;
  request.limits.time = std::chrono::milliseconds(*time);
  request.limits.heap_bytes = *heap;
  return request;
}

// Script text may hold invalid UTF-8; the replace handler substitutes it, where the default would
// throw.
std::string encode_entry(const std::vector<Json>& told) {
  return frames::encode(kEntry, {Json(told).dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void apply_entry(std::string_view field, ScriptOutput& partial) {
  // With exceptions off, broken JSON yields a discarded value, which fails the array test and is
  // dropped.
  const Json entry = Json::parse(field, nullptr, false);
  if (!entry.is_array() || entry.empty() || !entry[0].is_string()) return;
  const std::string kind = entry[0].get<std::string>();
  // A position past the end reads as null, so a short entry fails the type tests below, while a
  // missing last value simply becomes no value.
  const auto field_at = [&](std::size_t i) { return i < entry.size() ? entry[i] : Json(); };
  if (kind == "log" && field_at(1).is_string()) {
    if (partial.logs.size() < kMaxEntries) partial.logs.push_back(field_at(1).get<std::string>());
  } else if (kind == "check" && field_at(1).is_string() && field_at(2).is_boolean()) {
    if (partial.checks.size() < kMaxEntries) {
      partial.checks.push_back({field_at(1).get<std::string>(), field_at(2).get<bool>(), text_or_null(field_at(3))});
    }
  } else if (kind == "var" && field_at(1).is_string() && field_at(2).is_string()) {
    if (partial.var_sets.size() < kMaxEntries) {
      partial.var_sets.push_back({field_at(1).get<std::string>(), field_at(2).get<std::string>(), text_or_null(field_at(3))});
    }
  }
}

std::string encode_done(const ScriptOutput& output) { return frames::encode(kDone, {codec::write(output)}); }

std::optional<ScriptOutput> decode_done(const frames::Frame& frame) {
  if (frame.kind != kDone || frame.fields.size() != 1) return std::nullopt;
  auto output = codec::read_text<ScriptOutput>(frame.fields[0]);
  if (!output) return std::nullopt;
  // Applies the caps again on the receiving side, so the result keeps to them whatever the frame
  // held.
  apply_caps(output.value());
  return std::move(output).value();
}

}  // namespace qm_vaviz::script::protocol
