#pragma once
// The text layer of the typed JSON codec: the Node tree that keeps members in
// text order (repeats included) with their positions, the parser of JSON text
// into it, the conversions between nodes and parsed values, and the compact
// writer. The record layer (json_codec.hpp) reads and writes records over it.
//
// The parser refuses nesting deeper than kMaxDepth and anything but white
// space after the value. Nodes and errors carry byte offsets into the text;
// only an error's offset is turned into a line and column (locate()), which
// display() appends as " at line L column C".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::codec {

inline constexpr int kMaxDepth = kMaxJsonDepth;

// Where a value stands in the text it was read from, as a byte offset; none
// for a node made from a parsed value (an argument).
struct Pos {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t offset = kNone;
  bool known() const { return offset != kNone; }
};

// A JSON value as the codec reads it: members in the order given, repeats kept.
// The special members are declared here and defaulted after the struct: a
// vector of pairs holding the still incomplete Node cannot be checked for
// copyability inside the struct by every standard library.
struct Node {
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  enum class Kind { Null, Bool, Int, Uint, Double, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  Pos pos;  // where the value starts
  Pos end;  // where it ends (the closing bracket of an array or object)
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

struct ReadError {
  std::string message;
  Pos pos;
  int line = 0;  // 0: not located (no position, or locate() not called)
  int column = 0;
  // Turns the offset into the line and column (counted from 1, the column in
  // bytes) of the text the error was read from.
  void locate(std::string_view text);
  std::string display() const;
};

template <class T>
using Read = Result<T, ReadError>;

// Parses JSON text: whitespace around the value allowed, nothing else after it,
// at most kMaxDepth nested arrays and objects. A parse error comes located.
Read<Node> parse_text(std::string_view text);
// A parsed value as a node (no positions; object keys in ascending order).
Node from_value(const Json& value);
// The same for a value given up: its strings are moved into the node and each
// part is freed once converted, so the value and the node are never both held
// whole. The value is left null.
Node from_value(Json&& value);
// Parses JSON text from outside (a bridge message, a driver line) by the
// rules and with the faults of parse_json, straight into the node that
// from_value() would make of parse_json's value: objects in ascending key
// order, the last of a repeated key kept, no positions. No parsed value is
// built on the way, so a large argument is held as one tree only.
Result<Node, JsonFault> parse_value_text(std::string_view text, int max_depth = kMaxJsonDepth);
// The member `key` of an object node made that way (its keys are unique), or null.
Node* find_member(Node& object, std::string_view key);
// Nesting depth of a parsed value or a node, counted without recursion.
int depth_of(const Json& value);
int depth_of(const Node& node);
// The type name of a node as json_kind_name() gives a parsed value's ("a string", "an integer", ...).
const char* kind_name(const Node& node);
// A node as a free JSON value: objects become maps, the last repeat winning.
// The second form moves the node's strings into the value.
Json to_value(const Node& node);
Json to_value(Node&& node);

// How an unexpected value is described: "null", "integer `7`", "sequence", ...
std::string describe(const Node& node);

// The key as the writer puts it before a member's value: quoted, escaped and
// followed by the colon. A record's field table keeps it, written once.
std::string key_literal(std::string_view key);

// A string member of the outermost object taken out of the text: the text
// holds null in its place (at `at`), and `written` is the length of its
// written form (quotes and escapes included).
struct LiftedMember {
  std::string key;   // the key as written, quoted and escaped
  std::string text;  // the member's value, unescaped, UTF-8
  std::size_t at = 0;
  std::size_t written = 0;
};

// The text with each lifted member written back in its place.
std::string rejoin(std::string text, std::vector<LiftedMember> members);

// A growing compact JSON text.
class Writer {
 public:
  Writer() = default;
  // Writes on after what `into` holds, in its room.
  explicit Writer(std::string into) : out_(std::move(into)) {}

  // Containers and values write the separating comma themselves, except raw()
  // and string(), which follow an explicit comma_if_needed(). Strings are
  // written as UTF-8: bytes that are not UTF-8 come out as U+FFFD.
  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view text);
  // The base64 of `bytes` as a string, encoded straight into the text (its
  // alphabet needs no escapes); follows comma_if_needed() as string() does.
  void base64(std::string_view bytes);
  // As string() and base64(), for a value the caller gives up. A large value
  // whose buffer has room for the whole output (what is written so far, the
  // value's written form and a little more) is written in that buffer: what
  // is written so far goes in front, the value is escaped or encoded where it
  // stands, and the buffer becomes the output. A large value is then never
  // copied into fresh memory; any other is written as string() and base64() do.
  void string_taking(std::string&& text);
  void base64_taking(std::string&& bytes);
  void key(std::string_view key);
  // A key already in its written form (key_literal()).
  void key_literal(std::string_view literal);
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void comma_if_needed();
  void value(const Json& value);
  void null() {
    comma_if_needed();
    raw("null");
  }
  std::string take() { return std::move(out_); }

  // From now on a string member of the outermost object whose written form
  // would be longer than `bytes` is not written: null stands in its place and
  // its text is kept for take_lifted(). A value given up (string_taking,
  // base64_taking) is kept in its own buffer, so it is neither escaped nor copied.
  void lift_members_longer_than(std::size_t bytes) { lift_longer_than_ = bytes; }
  std::vector<LiftedMember> take_lifted() { return std::move(lifted_); }

 private:
  bool at_outer_member_value() const { return lift_longer_than_ > 0 && first_.size() == 1 && value_at_ == out_.size(); }
  void string_lifted(std::string_view text);
  void lift(std::string text, std::size_t written);
  void reserve_for_string(std::size_t length);
  bool can_take(const std::string& value, std::size_t written_length) const;
  using Placer = void (*)(char* buffer, std::size_t size, std::size_t start, std::size_t length);
  void write_in_own_buffer(std::string&& value, std::size_t length, Placer place);
  void append_escaped(std::string_view utf8);
  void free_value(const Json& value);
  void begin_member();

  std::string out_;
  std::vector<char> first_;  // per open container: nothing written in it yet (a byte each, for speed)
  bool after_key_ = false;
  std::size_t lift_longer_than_ = 0;  // 0: nothing is lifted
  std::size_t key_at_ = 0;            // where the latest key begins
  std::size_t value_at_ = static_cast<std::size_t>(-1);  // where the value after the latest key begins
  std::vector<LiftedMember> lifted_;
};

// Two-space pretty form of compact JSON text (keys keep their order).
std::string pretty(std::string_view compact);

}  // namespace qm_vaviz::codec
