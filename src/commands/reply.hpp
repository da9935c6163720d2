#pragma once
// A command's answer: a JSON text on success, an error text on failure, and the
// one way a command's VResult becomes it. Values are written through the codec:
// records by their field tables, plain values (nothing, flags, numbers, texts,
// optionals, lists, free JSON) by the rules below.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::commands {

struct Reply {
  bool ok;
  std::string text;
  // Written by the codec's Writer, which writes UTF-8 without NUL bytes only:
  // deliverable as it stands, without another look at every byte.
  bool from_writer = false;
  // Long string members of the answer object, lifted out of `text` (which
  // holds null in each one's place) when the shell asked for them.
  std::vector<codec::LiftedMember> lifted;

  static Reply json(const OrderedJson& value) { return {true, json_text(value), false, {}}; }
  static Reply null() { return {true, "null", false, {}}; }
  static Reply fail(std::string message) { return {false, std::move(message), false, {}}; }
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
// Whether write_value writes a T through its record table: any T but the kinds it writes itself.
template <class T>
inline constexpr bool written_as_record_v =
    !(std::is_same_v<T, Unit> || std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, bool> ||
      std::is_integral_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Json> || is_optional<T>::value ||
      is_vector<T>::value);
}  // namespace detail

template <class T>
void write_value(const T& value, codec::Writer& out) {
  if constexpr (detail::written_as_record_v<T>) {
    codec::write_into(value, out);
  } else if constexpr (std::is_same_v<T, Unit> || std::is_same_v<T, std::nullptr_t>) {
    out.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    out.comma_if_needed();
    out.raw(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    out.comma_if_needed();
    out.raw(std::to_string(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.comma_if_needed();
    out.string(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    out.value(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write_value(*value, out);
    } else {
      out.null();
    }
  } else {
    static_assert(detail::is_vector<T>::value);
    out.begin_array();
    for (const auto& item : value) write_value(item, out);
    out.end_array();
  }
}

template <class T>
Reply reply_with(const T& value) {
  codec::Writer out;
  write_value(value, out);
  return {true, out.take(), true, {}};
}

template <class T>
Reply reply_of(const VResult<T>& result) {
  if (!result) return Reply::fail(result.error().display());
  return reply_with(result.value());
}

// The same for a result given up: a record's large string or bytes are
// written in their own buffers (codec::write_into_taking), not copied. With
// `lift_longer_than` above 0, the record's string members longer than that as
// written are lifted out of the text instead (codec::Writer).
template <class T>
Reply reply_of(VResult<T>&& result, std::size_t lift_longer_than = 0) {
  if (!result) return Reply::fail(result.error().display());
  if constexpr (detail::written_as_record_v<T>) {
    codec::Writer out;
    out.lift_members_longer_than(lift_longer_than);
    codec::write_into_taking(result.value(), out);
    std::vector<codec::LiftedMember> lifted = out.take_lifted();
    return {true, out.take(), true, std::move(lifted)};
  }
  return reply_with(result.value());
}

// The answer's whole JSON text: its lifted members written back in place.
inline Reply joined(Reply reply) {
  reply.text = codec::rejoin(std::move(reply.text), std::move(reply.lifted));
  reply.lifted.clear();
  return reply;
}

}  // namespace qm_vaviz::commands
