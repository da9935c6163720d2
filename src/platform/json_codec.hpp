#pragma once
// The record layer of the typed JSON codec: the one way to read and write typed
// JSON records, over the text layer of json_text.hpp (which this header
// includes, so callers need only this one).
//
// Every record is declared once as a field table (key, kind, required or
// defaulted, whether unknown keys are kept) and read by the same rules from two
// sources: JSON text (stored files: positions in messages, repeated own keys
// refused, trailing bytes refused) and an already parsed value (command
// arguments: keys already unique and sorted). Writers put a record's own keys
// in table order and its kept unknown keys after them in ascending byte order.
//
// Messages follow one form: "missing field `id`", "duplicate field `id`",
// "invalid type: integer `7`, expected a string", "invalid length 1, expected a
// tuple of size 2", "invalid value: integer `-1`, expected u16"; the text reader
// appends " at line L column C".

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_text.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::codec {

// How the record reader words an unexpected value and a missing key.
ReadError invalid_type(const Node& found, std::string_view expected);
ReadError missing_field(std::string_view key, Pos at);

using Extra = std::map<std::string, Json>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- field tables --------------------------------------------------------------

// A field's reader may take what it keeps out of the node (its strings): the
// tree it reads is not used again.
template <class R>
struct Field {
  std::string key;
  bool required = false;
  std::function<Result<Unit, ReadError>(Node& value, R& record)> read;
  std::function<void(const R& record, Writer& out)> write;
  std::function<bool(const R& record)> omit;  // when set and true, the key is not written
  std::string written_key = {};  // key_literal(key), set by spec_of's builder
  // When set, writes the value as `write` does and may take the member's
  // buffer to write it in (write_into_taking, for a record given up). The
  // members are given up in table order, so an `omit` reads its own member only.
  std::function<void(R& record, Writer& out)> give = nullptr;
};

template <class R>
struct RecordSpec {
  std::string name;  // "StoreDoc": messages say "struct StoreDoc"
  std::vector<Field<R>> fields;
  Extra R::*extra = nullptr;  // where unknown keys are kept; null: skipped
  bool array_form = false;    // also read from an array of values in table order
};

// The tag that names a record type to its table.
template <class R>
struct Tag {};

// Each record type declares its table as an overload of `record_table` on its
// tag (in the header that declares the record, or beside a record of one file),
// and defines it as the table alone:
//
//   RecordSpec<Capture> record_table(Tag<Capture>) {
//     return {"Capture", {field::string("var", &Capture::var), field::string("path", &Capture::path)}};
//   }
//
// spec_of<R>() finds that overload through the tag, builds the table once on
// first use (each key written once into its literal form) and keeps it.
template <class R>
RecordSpec<R> with_written_keys(RecordSpec<R> spec) {
  for (Field<R>& f : spec.fields) f.written_key = key_literal(f.key);
  return spec;
}

// Tables are never destroyed (here and in every specialisation of spec_of):
// the network threads and workers may still write a record while the
// program's statics are being torn down at exit.
template <class R>
const RecordSpec<R>& spec_of() {
  static const RecordSpec<R>* spec = new RecordSpec<R>(with_written_keys(record_table(Tag<R>{})));
  return *spec;
}

// Reads a record from a node and leaves the node emptied of what it kept.
template <class R>
Read<R> take_node(Node& node);
// The same, into a record made with its defaults (one that stands where it
// is kept, so that it is never moved).
template <class R>
Result<Unit, ReadError> take_node_into(Node& node, R& record);
// A list of records, each read where it stands in the list.
template <class T>
Read<std::vector<T>> take_records(Node& node);
// Reads a record from a node that stays as it is.
template <class R>
Read<R> read_node(const Node& node);
template <class R>
void write_into(const R& record, Writer& out);
// As write_into, for a record the caller gives up: a large string or bytes
// member may be written in its own buffer instead of being copied.
template <class R>
void write_into_taking(R& record, Writer& out);

// ---- value kinds -----------------------------------------------------------------

namespace kind {

inline Result<Unit, ReadError> ok() { return Unit{}; }

inline Read<std::string> string(const Node& n) {
  if (n.kind != Node::Kind::String) return err(invalid_type(n, "a string"));
  return n.text;
}

// As string(), moving the text out of the node.
inline Read<std::string> take_string(Node& n) {
  if (n.kind != Node::Kind::String) return err(invalid_type(n, "a string"));
  return std::move(n.text);
}

template <class T>
Read<T> unsigned_int(const Node& n, const char* width) {
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  if (n.kind == Node::Kind::Uint && n.unsigned_integer <= kMax) return static_cast<T>(n.unsigned_integer);
  if (n.kind == Node::Kind::Int && n.integer >= 0 && static_cast<std::uint64_t>(n.integer) <= kMax) {
    return static_cast<T>(n.integer);
  }
  if (n.kind == Node::Kind::Uint || n.kind == Node::Kind::Int) {
    return err(ReadError{"invalid value: " + describe(n) + ", expected " + width, n.pos});
  }
  return err(invalid_type(n, width));
}

inline Read<std::int64_t> signed_int(const Node& n) {
  if (n.kind == Node::Kind::Int) return n.integer;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (n.kind == Node::Kind::Uint && n.unsigned_integer <= kMax) return static_cast<std::int64_t>(n.unsigned_integer);
  if (n.kind == Node::Kind::Uint) return err(ReadError{"invalid value: " + describe(n) + ", expected i64", n.pos});
  return err(invalid_type(n, "i64"));
}

inline Read<Pairs> pairs(Node& n) {
  if (n.kind != Node::Kind::Array) return err(invalid_type(n, "a sequence"));
  Pairs out;
  out.reserve(n.items.size());
  for (Node& pair : n.items) {
    if (pair.kind != Node::Kind::Array) return err(invalid_type(pair, "a tuple of size 2"));
    if (pair.items.size() < 2) {
      return err(ReadError{"invalid length " + std::to_string(pair.items.size()) + ", expected a tuple of size 2",
                           pair.end});
    }
    if (pair.items.size() > 2) {
      if (pair.pos.known()) return err(ReadError{"trailing characters", pair.items[2].pos});
      return err(ReadError{"invalid length " + std::to_string(pair.items.size()) + ", expected fewer elements in array",
                           pair.pos});
    }
    Read<std::string> name = take_string(pair.items[0]);
    if (!name) return err(std::move(name).error());
    Read<std::string> value = take_string(pair.items[1]);
    if (!value) return err(std::move(value).error());
    out.emplace_back(std::move(name).value(), std::move(value).value());
  }
  return out;
}

template <class T>
Read<std::vector<T>> list(const Node& n, const std::function<Read<T>(const Node&)>& element) {
  if (n.kind != Node::Kind::Array) return err(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) {
    Read<T> value = element(item);
    if (!value) return err(std::move(value).error());
    out.push_back(std::move(value).value());
  }
  return out;
}

// As list(), with an element reader that takes what it keeps out of the items.
template <class T, class ReadElement>
Read<std::vector<T>> take_list(Node& n, const ReadElement& element) {
  if (n.kind != Node::Kind::Array) return err(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (Node& item : n.items) {
    Read<T> value = element(item);
    if (!value) return err(std::move(value).error());
    out.push_back(std::move(value).value());
  }
  return out;
}

inline void write_pairs(const Pairs& pairs, Writer& out) {
  out.begin_array();
  for (const auto& [name, value] : pairs) {
    out.begin_array();
    out.comma_if_needed();
    out.string(name);
    out.comma_if_needed();
    out.string(value);
    out.end_array();
  }
  out.end_array();
}

}  // namespace kind

// Field builders: one per kind of field, so that a table reads like the record.
namespace field {

// `read_value` is called as Read<T>(Node&), `write_value` as void(const T&, Writer&).
template <class R, class T, class ReadValue, class WriteValue>
Field<R> make(std::string key, bool required, T R::*member, ReadValue read_value, WriteValue write_value) {
  return {std::move(key), required,
          [member, read_value](Node& n, R& r) -> Result<Unit, ReadError> {
            Read<T> value = read_value(n);
            if (!value) return err(std::move(value).error());
            r.*member = std::move(value).value();
            return Unit{};
          },
          [member, write_value](const R& r, Writer& out) { write_value(r.*member, out); },
          nullptr};
}

// Optional: null and absence both read as nothing; nothing is written as null.
template <class R, class T, class ReadValue, class WriteValue>
Field<R> make_optional(std::string key, std::optional<T> R::*member, ReadValue read_value, WriteValue write_value) {
  return {std::move(key), false,
          [member, read_value](Node& n, R& r) -> Result<Unit, ReadError> {
            if (n.kind == Node::Kind::Null) {
              r.*member = std::nullopt;
              return Unit{};
            }
            Read<T> value = read_value(n);
            if (!value) return err(std::move(value).error());
            r.*member = std::move(value).value();
            return Unit{};
          },
          [member, write_value](const R& r, Writer& out) {
            if (r.*member) {
              write_value(*(r.*member), out);
            } else {
              out.null();
            }
          },
          nullptr};
}

inline void write_string(const std::string& s, Writer& out) {
  out.comma_if_needed();
  out.string(s);
}

template <class R>
Field<R> string(std::string key, std::string R::*member, bool required = true) {
  Field<R> f = make<R, std::string>(std::move(key), required, member, kind::take_string, write_string);
  f.give = [member](R& r, Writer& out) {
    out.comma_if_needed();
    out.string_taking(std::move(r.*member));
  };
  return f;
}

template <class R>
Field<R> optional_string(std::string key, std::optional<std::string> R::*member) {
  return make_optional<R, std::string>(std::move(key), member, kind::take_string, write_string);
}

// Bytes, written as their padded base64 and read back by decoding it; text
// that is not canonical padded base64 is refused.
inline Read<std::string> take_base64(const Node& n) {
  if (n.kind != Node::Kind::String) return err(invalid_type(n, "a string"));
  std::optional<std::string> bytes = crypto::base64_decode(n.text);
  if (!bytes) return err(ReadError{"invalid value: string, expected padded base64", n.pos});
  return std::move(*bytes);
}

inline void write_base64(const std::string& bytes, Writer& out) {
  out.comma_if_needed();
  out.base64(bytes);
}

template <class R>
Field<R> optional_bytes(std::string key, std::optional<std::string> R::*member) {
  Field<R> f = make_optional<R, std::string>(std::move(key), member, take_base64, write_base64);
  f.give = [member](R& r, Writer& out) {
    if (!(r.*member)) return out.null();
    out.comma_if_needed();
    out.base64_taking(std::move(*(r.*member)));
  };
  return f;
}

template <class R>
Field<R> flag(std::string key, bool R::*member, bool required = false) {
  return make<R, bool>(
      std::move(key), required, member,
      [](const Node& n) -> Read<bool> {
        if (n.kind != Node::Kind::Bool) return err(invalid_type(n, "a boolean"));
        return n.boolean;
      },
      [](const bool& b, Writer& out) { out.comma_if_needed(), out.raw(b ? "true" : "false"); });
}

template <class R>
Field<R> optional_flag(std::string key, std::optional<bool> R::*member) {
  return make_optional<R, bool>(
      std::move(key), member,
      [](const Node& n) -> Read<bool> {
        if (n.kind != Node::Kind::Bool) return err(invalid_type(n, "a boolean"));
        return n.boolean;
      },
      [](const bool& b, Writer& out) { out.comma_if_needed(), out.raw(b ? "true" : "false"); });
}

template <class R, class T>
Field<R> unsigned_int(std::string key, T R::*member, const char* width, bool required = true) {
  return make<R, T>(
      std::move(key), required, member, [width](const Node& n) { return kind::unsigned_int<T>(n, width); },
      [](const T& v, Writer& out) { out.comma_if_needed(), out.raw(std::to_string(v)); });
}

inline void write_signed(const std::int64_t& v, Writer& out) {
  out.comma_if_needed();
  out.raw(std::to_string(v));
}

template <class R>
Field<R> signed_int(std::string key, std::int64_t R::*member, bool required = true) {
  return make<R, std::int64_t>(std::move(key), required, member, kind::signed_int, write_signed);
}

template <class R>
Field<R> optional_signed(std::string key, std::optional<std::int64_t> R::*member) {
  return make_optional<R, std::int64_t>(std::move(key), member, kind::signed_int, write_signed);
}

// A list of strings; unless required, absence reads as the empty list.
template <class R>
Field<R> strings(std::string key, std::vector<std::string> R::*member, bool required = false) {
  return make<R, std::vector<std::string>>(
      std::move(key), required, member, [](Node& n) { return kind::take_list<std::string>(n, kind::take_string); },
      [](const std::vector<std::string>& items, Writer& out) {
        out.begin_array();
        for (const std::string& item : items) write_string(item, out);
        out.end_array();
      });
}

// Optional unsigned: null and absence both read as nothing.
template <class R, class T>
Field<R> optional_unsigned(std::string key, std::optional<T> R::*member, const char* width) {
  return make_optional<R, T>(
      std::move(key), member, [width](const Node& n) { return kind::unsigned_int<T>(n, width); },
      [](const T& v, Writer& out) { out.comma_if_needed(), out.raw(std::to_string(v)); });
}

template <class R>
Field<R> pairs(std::string key, Pairs R::*member) {
  return make<R, Pairs>(std::move(key), false, member, kind::pairs,
                        [](const Pairs& p, Writer& out) { kind::write_pairs(p, out); });
}

template <class R, class T>
Field<R> record(std::string key, T R::*member, bool required = true) {
  return make<R, T>(std::move(key), required, member, take_node<T>, write_into<T>);
}

template <class R, class T>
Field<R> optional_record(std::string key, std::optional<T> R::*member) {
  return make_optional<R, T>(std::move(key), member, take_node<T>, write_into<T>);
}

// A list of records; unless required, absence reads as the empty list.
template <class R, class T>
Field<R> records(std::string key, std::vector<T> R::*member, bool required = false) {
  return make<R, std::vector<T>>(
      std::move(key), required, member, take_records<T>,
      [](const std::vector<T>& items, Writer& out) {
        out.begin_array();
        for (const T& item : items) write_into(item, out);
        out.end_array();
      });
}

// An optional list of records: null and absence read as nothing, which is not
// the same as an empty list.
template <class R, class T>
Field<R> optional_records(std::string key, std::optional<std::vector<T>> R::*member) {
  return make_optional<R, std::vector<T>>(
      std::move(key), member, take_records<T>,
      [](const std::vector<T>& items, Writer& out) {
        out.begin_array();
        for (const T& item : items) write_into(item, out);
        out.end_array();
      });
}

inline Read<Json> free_value(Node& n) { return to_value(std::move(n)); }
inline void write_free(const Json& v, Writer& out) { out.value(v); }

// Any JSON value, null included; written with its objects' keys in ascending order.
template <class R>
Field<R> free(std::string key, Json R::*member, bool required = true) {
  return make<R, Json>(std::move(key), required, member, free_value, write_free);
}

template <class R>
Field<R> optional_free(std::string key, std::optional<Json> R::*member) {
  return make_optional<R, Json>(std::move(key), member, free_value, write_free);
}

template <class R>
Field<R> free_values(std::string key, std::vector<Json> R::*member) {
  return make<R, std::vector<Json>>(
      std::move(key), false, member, [](Node& n) { return kind::take_list<Json>(n, free_value); },
      [](const std::vector<Json>& items, Writer& out) {
        out.begin_array();
        for (const Json& item : items) out.value(item);
        out.end_array();
      });
}

}  // namespace field

// ---- reading and writing records -------------------------------------------------

namespace detail {

// GCC cannot see that `extra` is null for records without an extra map and
// warns about the member access it never makes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <class R>
Result<Unit, ReadError> read_object(const RecordSpec<R>& spec, Node& node, R& record) {
  std::vector<bool> seen(spec.fields.size(), false);
  for (auto& [key, value] : node.members) {
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index].key != key) ++index;
    if (index == spec.fields.size()) {
      if (spec.extra != nullptr) (record.*(spec.extra))[key] = to_value(std::move(value));
      continue;
    }
    if (seen[index]) return err(ReadError{"duplicate field `" + key + "`", value.pos});
    seen[index] = true;
    Result<Unit, ReadError> read = spec.fields[index].read(value, record);
    if (!read) return err(std::move(read).error());
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].required && !seen[i]) return err(missing_field(spec.fields[i].key, node.end));
  }
  return Unit{};
}
#pragma GCC diagnostic pop

template <class R>
Result<Unit, ReadError> read_array(const RecordSpec<R>& spec, Node& node, R& record) {
  const std::string expected = "struct " + spec.name + " with " + std::to_string(spec.fields.size()) + " elements";
  std::size_t least = 0;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].required) least = i + 1;
  }
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (i == spec.fields.size()) {
      if (node.pos.known()) return err(ReadError{"trailing characters", node.items[i].pos});
      return err(ReadError{"invalid length " + std::to_string(node.items.size()) + ", expected fewer elements in array",
                           node.pos});
    }
    Result<Unit, ReadError> read = spec.fields[i].read(node.items[i], record);
    if (!read) return err(std::move(read).error());
  }
  if (node.items.size() < least) {
    return err(ReadError{"invalid length " + std::to_string(node.items.size()) + ", expected " + expected, node.end});
  }
  return Unit{};
}

}  // namespace detail

template <class R>
Result<Unit, ReadError> take_node_into(Node& node, R& record) {
  const RecordSpec<R>& spec = spec_of<R>();
  if (node.kind == Node::Kind::Object) return detail::read_object(spec, node, record);
  if (node.kind == Node::Kind::Array && spec.array_form) return detail::read_array(spec, node, record);
  return err(invalid_type(node, "struct " + spec.name));
}

template <class R>
Read<R> take_node(Node& node) {
  R record{};
  Result<Unit, ReadError> read = take_node_into(node, record);
  if (!read) return err(std::move(read).error());
  return record;
}

template <class T>
Read<std::vector<T>> take_records(Node& node) {
  if (node.kind != Node::Kind::Array) return err(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (Node& item : node.items) {
    Result<Unit, ReadError> read = take_node_into(item, out.emplace_back());
    if (!read) return err(std::move(read).error());
  }
  return out;
}

template <class R>
Read<R> read_node(const Node& node) {
  Node copy = node;
  return take_node<R>(copy);
}

namespace detail {

// A record's own keys in table order, each value written by `write_field`,
// then its kept unknown keys.
template <class R, class WriteField>
void write_record(const R& record, Writer& out, const WriteField& write_field) {
  const RecordSpec<R>& spec = spec_of<R>();
  out.begin_object();
  for (const Field<R>& f : spec.fields) {
    if (f.omit && f.omit(record)) continue;
    // A table specialised without spec_of's builder has no written keys.
    if (f.written_key.empty()) {
      out.key(f.key);
    } else {
      out.key_literal(f.written_key);
    }
    write_field(f);
  }
  if (spec.extra != nullptr) {
    for (const auto& [key, value] : record.*(spec.extra)) {
      out.key(key);
      out.value(value);
    }
  }
  out.end_object();
}

}  // namespace detail

template <class R>
void write_into(const R& record, Writer& out) {
  detail::write_record(record, out, [&](const Field<R>& f) { f.write(record, out); });
}

template <class R>
void write_into_taking(R& record, Writer& out) {
  detail::write_record(record, out, [&](const Field<R>& f) {
    if (f.give) {
      f.give(record, out);
    } else {
      f.write(record, out);
    }
  });
}

// The file reader: JSON text in, the record or the message with its position.
template <class R>
Result<R, std::string> read_text(std::string_view text) {
  Read<Node> node = parse_text(text);
  if (!node) return err(node.error().display());
  Read<R> record = take_node<R>(node.value());
  if (!record) {
    ReadError fault = std::move(record).error();
    fault.locate(text);
    return err(fault.display());
  }
  return std::move(record).value();
}

// The argument reader: a node read as a parsed value (from_value,
// parse_value_text) in, the record or the message; the node is taken apart.
template <class R>
Result<R, std::string> read_taken(Node& node) {
  Read<R> record = take_node<R>(node);
  if (!record) return err(record.error().display());
  return std::move(record).value();
}

// The argument reader for a list of records.
template <class R>
Result<std::vector<R>, std::string> read_all_taken(Node& node) {
  Read<std::vector<R>> records = take_records<R>(node);
  if (!records) return err(records.error().display());
  return std::move(records).value();
}

// The same for a parsed value.
template <class R>
Result<R, std::string> read_value(const Json& value) {
  Node node = from_value(value);
  return read_taken<R>(node);
}

// Compact JSON text of a record.
template <class R>
std::string write(const R& record) {
  Writer out;
  write_into(record, out);
  return out.take();
}

// The same, written on after what `into` holds (a buffer the caller sized and
// gave its leading room).
template <class R>
std::string write(const R& record, std::string into) {
  Writer out(std::move(into));
  write_into(record, out);
  return out.take();
}

// Compact JSON text of a list of records: an array.
template <class R>
std::string write(const std::vector<R>& records) {
  Writer out;
  out.begin_array();
  for (const R& record : records) write_into(record, out);
  out.end_array();
  return out.take();
}


}  // namespace qm_vaviz::codec
