#include "platform/json_text.hpp"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <iterator>
#include <utility>
#include <cstdlib>
#include <cstring>

#include "platform/crypto.hpp"
#include "platform/memory.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::codec {

void ReadError::locate(std::string_view text) {
  if (!pos.known()) return;
  const std::string_view before = text.substr(0, std::min(pos.offset, text.size()));
  const std::size_t last_newline = before.rfind('\n');
  line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  column = static_cast<int>(pos.offset - line_start) + 1;
}

std::string ReadError::display() const {
  if (line <= 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- the text parser --------------------------------------------------------------

namespace {

// The bytes a JSON string cannot hold unescaped, and the escape's end.
bool is_string_end(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Reads the text into a tree. Each value is read into the node it is handed;
// the first fault stops the parse and is kept with its byte offset. The
// members and items of an open container gather on a stack of its depth and
// are moved into the node at its close, so each node's lists are allocated
// once at their final size.
class Parser {
 public:
  // One list per depth, made up front: a list in use is never moved by a
  // deeper one's creation.
  explicit Parser(std::string_view text)
      : text_(text), member_stacks_(kMaxDepth + 2), item_stacks_(kMaxDepth + 2) {}

  Read<Node> document() {
    Node root;
    if (read_document(root)) return root;
    fault_.locate(text_);
    return err(std::move(fault_));
  }

 private:
  bool read_document(Node& root) {
    const char* valid_end = nullptr;
    if (!g_utf8_validate_len(text_.data(), text_.size(), &valid_end)) {
      at_ = static_cast<std::size_t>(valid_end - text_.data());
      return fail("invalid unicode code point");
    }
    skip_space();
    if (!value(root, 0)) return false;
    skip_space();
    if (at_ < text_.size()) return fail("trailing characters");
    return true;
  }

  bool value(Node& node, int depth) {
    if (at_ >= text_.size()) return fail("EOF while parsing a value");
    node.pos = here();
    const char c = text_[at_];
    switch (c) {
      case '{': return object(node, depth + 1);
      case '[': return array(node, depth + 1);
      case '"':
        node.kind = Node::Kind::String;
        if (!string(node.text)) return false;
        break;
      case 't':
      case 'f':
      case 'n': {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        for (char expected : word) {
          if (at_ >= text_.size()) return fail("EOF while parsing a value");
          if (text_[at_] != expected) return fail("expected ident");
          ++at_;
        }
        node.kind = c == 'n' ? Node::Kind::Null : Node::Kind::Bool;
        node.boolean = c == 't';
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(node)) return false;
          break;
        }
        return fail("expected value");
    }
    node.end = here();
    return true;
  }

  // The lists gathered at `depth`, kept between containers so that their
  // room is reused.
  template <class T>
  static std::vector<T>& gathered(std::vector<std::vector<T>>& stacks, int depth) {
    return stacks[static_cast<std::size_t>(depth)];
  }

  template <class T>
  static void move_into(std::vector<T>& target, std::vector<T>& gathered_items) {
    target.reserve(gathered_items.size());
    std::move(gathered_items.begin(), gathered_items.end(), std::back_inserter(target));
    gathered_items.clear();
  }

  bool object(Node& node, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    node.kind = Node::Kind::Object;
    ++at_;  // '{'
    skip_space();
    if (peek() == '}') return close(node);
    auto& members = gathered(member_stacks_, depth);
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] != '"') return fail("key must be a string");
      members.emplace_back();
      if (!string(members.back().first)) return false;
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] != ':') return fail("expected `:`");
      ++at_;
      skip_space();
      if (!value(members.back().second, depth)) return false;
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] == '}') break;
      if (text_[at_] != ',') return fail("expected `,` or `}`");
      ++at_;
    }
    move_into(node.members, members);
    return close(node);
  }

  bool array(Node& node, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    node.kind = Node::Kind::Array;
    ++at_;  // '['
    skip_space();
    if (peek() == ']') return close(node);
    auto& items = gathered(item_stacks_, depth);
    for (;;) {
      skip_space();
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing a list");
      if (text_[at_] == ']') break;
      if (text_[at_] != ',') return fail("expected `,` or `]`");
      ++at_;
    }
    move_into(node.items, items);
    return close(node);
  }

  bool close(Node& node) {
    node.end = here();
    ++at_;
    return true;
  }

  // Reads a string at the opening quote into `out`: unescaped runs are
  // appended whole.
  bool string(std::string& out) {
    ++at_;  // opening quote
    for (;;) {
      const std::size_t run = at_;
      while (at_ < text_.size() && !is_string_end(static_cast<unsigned char>(text_[at_]))) ++at_;
      out.append(text_.data() + run, at_ - run);
      if (at_ >= text_.size()) return fail("EOF while parsing a string");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++at_;
      if (at_ >= text_.size()) return fail("EOF while parsing a string");
      const char e = text_[at_];
      ++at_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default: return fail("invalid escape");
      }
    }
  }

  bool hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= text_.size()) return fail("EOF while parsing a string");
      const int digit = g_ascii_xdigit_value(text_[at_]);
      if (digit < 0) return fail("invalid escape");
      value = value * 16 + static_cast<unsigned>(digit);
      ++at_;
    }
    return true;
  }

  bool unicode_escape(std::string& out) {
    unsigned first = 0;
    if (!hex4(first)) return false;
    gunichar code = first;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return fail("unexpected end of hex escape");
      at_ += 2;
      unsigned second = 0;
      if (!hex4(second)) return false;
      if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
      code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(code, buffer)));
    return true;
  }

  bool digits_follow() const { return peek() >= '0' && peek() <= '9'; }
  void skip_digits() {
    while (digits_follow()) ++at_;
  }

  bool number(Node& node) {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      skip_digits();
    } else {
      return fail("invalid number");
    }
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++at_;
      if (!digits_follow()) return fail("invalid number");
      skip_digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits_follow()) return fail("invalid number");
      skip_digits();
    }
    const std::string digits(text_.substr(start, at_ - start));
    errno = 0;
    if (integral && digits[0] == '-') {
      const long long v = std::strtoll(digits.c_str(), nullptr, 10);
      if (errno == 0) {
        node.kind = Node::Kind::Int;
        node.integer = v;
        return true;
      }
    } else if (integral) {
      const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
      if (errno == 0) {
        node.kind = Node::Kind::Uint;
        node.unsigned_integer = v;
        return true;
      }
    }
    errno = 0;
    node.kind = Node::Kind::Double;
    node.number = g_ascii_strtod(digits.c_str(), nullptr);
    if (errno == ERANGE && (node.number > 1 || node.number < -1)) return fail("number out of range");
    return true;
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Positions name the byte at which the fault was found.
  Pos here() const { return {at_}; }

  bool fail(std::string message) {
    fault_ = ReadError{std::move(message), here()};
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  ReadError fault_;
  std::vector<std::vector<std::pair<std::string, Node>>> member_stacks_;
  std::vector<std::vector<Node>> item_stacks_;
};

}  // namespace

Read<Node> parse_text(std::string_view text) { return Parser(text).document(); }

// ---- parsed values ----------------------------------------------------------------

Node from_value(const Json& value) {
  Node node;
  switch (value.type()) {
    case Json::value_t::null: node.kind = Node::Kind::Null; break;
    case Json::value_t::boolean:
      node.kind = Node::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      node.kind = Node::Kind::Int;
      node.integer = value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      node.kind = Node::Kind::Uint;
      node.unsigned_integer = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = Node::Kind::Double;
      node.number = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = Node::Kind::String;
      node.text = value.get<std::string>();
      break;
    case Json::value_t::array:
      node.kind = Node::Kind::Array;
      node.items.reserve(value.size());
      for (const Json& item : value) node.items.push_back(from_value(item));
      break;
    case Json::value_t::object:
      node.kind = Node::Kind::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) node.members.emplace_back(it.key(), from_value(*it));
      break;
    default: break;
  }
  return node;
}

Node from_value(Json&& value) {
  Node node;
  switch (value.type()) {
    case Json::value_t::string:
      node.kind = Node::Kind::String;
      node.text = std::move(value.get_ref<std::string&>());
      break;
    case Json::value_t::array: {
      node.kind = Node::Kind::Array;
      auto& items = value.get_ref<Json::array_t&>();
      node.items.reserve(items.size());
      for (Json& item : items) node.items.push_back(from_value(std::move(item)));
      break;
    }
    case Json::value_t::object: {
      node.kind = Node::Kind::Object;
      auto& members = value.get_ref<Json::object_t&>();
      node.members.reserve(members.size());
      for (auto& [key, member] : members) node.members.emplace_back(key, from_value(std::move(member)));
      break;
    }
    default: node = from_value(static_cast<const Json&>(value));
  }
  value = nullptr;
  return node;
}

namespace {

// The deepest nesting of arrays and objects under `root`, counted without
// recursion; `children(value, add)` calls `add` on each child of a container
// and answers false for any other value.
template <class Value, class Children>
int deepest_nesting(const Value& root, Children children) {
  int deepest = 0;
  std::vector<std::pair<const Value*, int>> pending{{&root, 1}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (children(*current, [&, depth = depth](const Value& child) { pending.emplace_back(&child, depth + 1); })) {
      deepest = std::max(deepest, depth);
    }
  }
  return deepest;
}

}  // namespace

int depth_of(const Json& value) {
  return deepest_nesting(value, [](const Json& current, const auto& add) {
    if (!current.is_structured()) return false;
    for (const Json& child : current) add(child);
    return true;
  });
}

int depth_of(const Node& node) {
  return deepest_nesting(node, [](const Node& current, const auto& add) {
    if (current.kind != Node::Kind::Array && current.kind != Node::Kind::Object) return false;
    for (const Node& item : current.items) add(item);
    for (const auto& member : current.members) add(member.second);
    return true;
  });
}

const char* kind_name(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "a boolean";
    case Node::Kind::Int:
    case Node::Kind::Uint: return "an integer";
    case Node::Kind::Double: return "a floating-point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Array: return "an array";
    case Node::Kind::Object: return "an object";
  }
  return "a value";
}

Node* find_member(Node& object, std::string_view key) {
  for (auto& [name, member] : object.members) {
    if (name == key) return &member;
  }
  return nullptr;
}

// ---- text read as a parsed value --------------------------------------------------

namespace {

// Builds the node from the parse events of the parser that parse_json uses,
// so the text is accepted and refused exactly as there. The items and members
// of an open container gather in a list kept per depth and are moved into
// its node at its close, so each node's lists are allocated once at their size.
class ValueBuilder {
 public:
  explicit ValueBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Node()); }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::Bool;
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(std::int64_t value) {
    Node node;
    node.kind = Node::Kind::Int;
    node.integer = value;
    return add(std::move(node));
  }
  bool number_unsigned(std::uint64_t value) {
    Node node;
    node.kind = Node::Kind::Uint;
    node.unsigned_integer = value;
    return add(std::move(node));
  }
  bool number_float(double value, const std::string&) {
    Node node;
    node.kind = Node::Kind::Double;
    node.number = value;
    return add(std::move(node));
  }
  bool string(std::string& value) {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(std::string& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  bool too_deep() const { return too_deep_; }
  Node take() { return std::move(root_); }

 private:
  struct Open {
    Node::Kind kind;
    std::string key;  // the key of the member being read
  };

  bool open(Node::Kind kind) {
    // As parse_json: a container is refused when max_depth containers are open around it.
    if (open_.size() >= static_cast<std::size_t>(max_depth_)) {
      too_deep_ = true;
      return false;
    }
    open_.push_back({kind, {}});
    if (members_.size() < open_.size()) {
      members_.resize(open_.size());
      items_.resize(open_.size());
    }
    return true;
  }

  bool add(Node&& node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return true;
    }
    const std::size_t depth = open_.size() - 1;
    if (open_.back().kind == Node::Kind::Object) {
      members_[depth].emplace_back(std::move(open_.back().key), std::move(node));
    } else {
      items_[depth].push_back(std::move(node));
    }
    return true;
  }

  bool close() {
    const std::size_t depth = open_.size() - 1;
    Node node;
    node.kind = open_.back().kind;
    if (node.kind == Node::Kind::Object) {
      std::vector<std::pair<std::string, Node>>& gathered = members_[depth];
      in_key_order(gathered);
      node.members.reserve(gathered.size());
      std::move(gathered.begin(), gathered.end(), std::back_inserter(node.members));
      gathered.clear();
    } else {
      std::vector<Node>& gathered = items_[depth];
      node.items.reserve(gathered.size());
      std::move(gathered.begin(), gathered.end(), std::back_inserter(node.items));
      gathered.clear();
    }
    open_.pop_back();
    return add(std::move(node));
  }

  // Ascending byte order of the keys, a repeated key's last value standing
  // where its first would: as a parsed object holds its members.
  static void in_key_order(std::vector<std::pair<std::string, Node>>& members) {
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto ascending = [](const auto& a, const auto& b) { return !(a.first < b.first); };
    if (std::adjacent_find(members.begin(), members.end(), ascending) == members.end()) return;
    std::stable_sort(members.begin(), members.end(), by_key);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (kept > 0 && members[kept - 1].first == members[i].first) {
        members[kept - 1].second = std::move(members[i].second);
      } else {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
    members.resize(kept);
  }

  int max_depth_;
  bool too_deep_ = false;
  Node root_;
  std::vector<Open> open_;
  std::vector<std::vector<std::pair<std::string, Node>>> members_;  // per depth
  std::vector<std::vector<Node>> items_;                            // per depth
};

}  // namespace

Result<Node, JsonFault> parse_value_text(std::string_view text, int max_depth) {
  // A NUL is no JSON character anywhere, and the parser would end the text there.
  if (text.find('\0') != std::string_view::npos) return err(JsonFault::Invalid);
  ValueBuilder builder(max_depth);
  if (!Json::sax_parse(text, &builder)) return err(builder.too_deep() ? JsonFault::TooDeep : JsonFault::Invalid);
  return builder.take();
}

Json to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Int: return node.integer;
    case Node::Kind::Uint: return node.unsigned_integer;
    case Node::Kind::Double: return node.number;
    case Node::Kind::String: return node.text;
    case Node::Kind::Array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(to_value(item));
      return out;
    }
    case Node::Kind::Object: {
      Json out = Json::object();
      for (const auto& [key, member] : node.members) out[key] = to_value(member);
      return out;
    }
  }
  return nullptr;
}

Json to_value(Node&& node) {
  switch (node.kind) {
    case Node::Kind::String: return std::move(node.text);
    case Node::Kind::Array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(node.items.size());
      for (Node& item : node.items) out.push_back(to_value(std::move(item)));
      return out;
    }
    case Node::Kind::Object: {
      Json out = Json::object();
      for (auto& [key, member] : node.members) out[key] = to_value(std::move(member));
      return out;
    }
    default: return to_value(static_cast<const Node&>(node));
  }
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Kind::Int: return "integer `" + std::to_string(node.integer) + "`";
    case Node::Kind::Uint: return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case Node::Kind::Double: return "floating point `" + json_text(Json(node.number)) + "`";
    case Node::Kind::String: return "string " + json_text(Json(node.text));
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

// ---- writing -------------------------------------------------------------------------

namespace {

// The written form of each byte that a JSON string cannot hold as it is; empty
// for the bytes that pass unchanged. `ending` holds each escape as the last
// bytes of a word (the first byte lowest), to be stored eight bytes at once.
struct EscapeTable {
  std::string_view of[256];
  char control[32][7];
  std::uint64_t ending[256];
  constexpr EscapeTable() : of{}, control{}, ending{} {
    constexpr const char* kHex = "0123456789abcdef";
    for (int c = 0; c < 32; ++c) {
      const char text[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], '\0'};
      for (int i = 0; i < 7; ++i) control[c][i] = text[i];
      of[c] = std::string_view(control[c], 6);
    }
    of['"'] = "\\\"";
    of['\\'] = "\\\\";
    of['\b'] = "\\b";
    of['\f'] = "\\f";
    of['\n'] = "\\n";
    of['\r'] = "\\r";
    of['\t'] = "\\t";
    for (int c = 0; c < 256; ++c) {
      for (std::size_t i = 0; i < of[c].size(); ++i) {
        ending[c] |= std::uint64_t{static_cast<unsigned char>(of[c][i])} << (8 * (8 - of[c].size() + i));
      }
    }
  }
};

const EscapeTable& escapes() {
  static const EscapeTable table;
  return table;
}

// Eight bytes of `text` from `at` on as one word, the first byte lowest.
std::uint64_t word_at(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;

// The high bit of each of the eight bytes of `word` that is below `limit`
// (at most 0x80), and no other bit; exact for every byte, as no carry crosses
// from one byte into the next.
std::uint64_t bytes_below(std::uint64_t word, unsigned limit) {
  return ~(((word & kLow) + kOnes * (0x80 - limit)) | word | kLow);
}

// The same for the bytes equal to `c`.
std::uint64_t bytes_equal(std::uint64_t word, char c) { return bytes_below(word ^ (kOnes * static_cast<unsigned char>(c)), 1); }

// How many bytes a mask of high bits marks (a sum of the bytes' 0 or 1 in
// the top byte; no popcount instruction is assumed).
std::size_t marked_bytes(std::uint64_t mask) { return static_cast<std::size_t>(((mask >> 7) * kOnes) >> 56); }

// The high bit of each byte of `word` that a JSON string cannot hold as it
// is: a control character, '"' or '\\'.
std::uint64_t escape_mask(std::uint64_t word) {
  return bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
}

// Calls `on_escape(i, escape)` for each byte of `utf8` that a JSON string
// cannot hold as it is, in order; eight bytes are looked at at once, and only
// the bytes that need an escape are visited one by one.
template <class OnEscape>
void each_escape(std::string_view utf8, const OnEscape& on_escape) {
  const EscapeTable& table = escapes();
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    for (std::uint64_t mask = escape_mask(word_at(utf8.data() + i)); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
      on_escape(at, table.of[static_cast<unsigned char>(utf8[at])]);
    }
  }
  for (; i < utf8.size(); ++i) {
    const std::string_view escape = table.of[static_cast<unsigned char>(utf8[i])];
    if (!escape.empty()) on_escape(i, escape);
  }
}

}  // namespace

// The runs between escapes are appended whole.
void Writer::append_escaped(std::string_view utf8) {
  std::size_t run = 0;
  each_escape(utf8, [&](std::size_t i, std::string_view escape) {
    out_.append(utf8.data() + run, i - run);
    out_ += escape;
    run = i + 1;
  });
  out_.append(utf8.data() + run, utf8.size() - run);
}

// Room is made once for the whole string and a little more, so that a long
// value is never moved again by the few characters written after it.
void Writer::reserve_for_string(std::size_t length) {
  const std::size_t wanted = out_.size() + length + 2;
  if (wanted > out_.capacity()) memory::reserve(out_, wanted + length / 8 + 256);
}

// The text is checked and escaped a block at a time, so that the escaping
// reads what the check has just brought into the cache. A character cut by a
// block's end is taken whole into the block; at the first byte that is not
// UTF-8, what was written is taken back and the text written in its repaired
// form.
void Writer::string(std::string_view text) {
  // Escapes only ever lengthen a text, so a shorter one is never lifted.
  if (at_outer_member_value() && text.size() + 2 > lift_longer_than_) return string_lifted(text);
  constexpr std::size_t kBlock = 32 * 1024;
  reserve_for_string(text.size());
  const std::size_t start = out_.size();
  out_ += '"';
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view block = text.substr(at, kBlock);
    std::size_t valid = unicode::valid_utf8_prefix(block);
    if (valid < block.size()) {
      // A character cut by the block's end, or a byte that is not UTF-8.
      const std::size_t cut = unicode::valid_utf8_prefix(text.substr(at + valid, 4));
      if (cut == 0) {
        out_.resize(start);
        const std::string repaired = unicode::utf8_lossy(text);
        reserve_for_string(repaired.size());
        out_ += '"';
        append_escaped(repaired);
        out_ += '"';
        return;
      }
      valid += cut;
    }
    append_escaped(text.substr(at, valid));
    at += valid;
  }
  out_ += '"';
}

// A member value that may be lifted: written, to learn the length of its
// written form, and taken back when that is longer than the limit.
void Writer::string_lifted(std::string_view text) {
  const std::size_t limit = std::exchange(lift_longer_than_, 0);
  const std::size_t start = out_.size();
  string(text);
  lift_longer_than_ = limit;
  const std::size_t written = out_.size() - start;
  if (written <= limit) return;
  out_.resize(start);
  lift(unicode::valid_utf8_prefix(text) == text.size() ? std::string(text) : unicode::utf8_lossy(text), written);
}

void Writer::lift(std::string text, std::size_t written) {
  // The key as written ends with the colon just before the value.
  lifted_.push_back({out_.substr(key_at_, value_at_ - 1 - key_at_), std::move(text), out_.size(), written});
  out_ += "null";
}

void Writer::base64(std::string_view bytes) {
  const std::size_t written = crypto::base64_length(bytes.size()) + 2;
  if (at_outer_member_value() && written > lift_longer_than_) {
    std::string text;
    crypto::append_base64(text, bytes);
    return lift(std::move(text), written);
  }
  reserve_for_string(crypto::base64_length(bytes.size()));
  out_ += '"';
  crypto::append_base64(out_, bytes);
  out_ += '"';
}

namespace {

// Slack left after a value written in its own buffer, for the rest of the record.
constexpr std::size_t kRoomAfterTakenValue = 256;

// The length of `utf8` once escaped: a quote or a backslash takes one byte
// more, a control character what its escape takes.
std::size_t escaped_length(std::string_view utf8) {
  const EscapeTable& table = escapes();
  std::size_t length = utf8.size();
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    const std::uint64_t word = word_at(utf8.data() + i);
    length += marked_bytes(bytes_equal(word, '"') | bytes_equal(word, '\\'));
    for (std::uint64_t controls = bytes_below(word, 0x20); controls != 0; controls &= controls - 1) {
      length += table.of[static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(std::countr_zero(controls)) / 8])].size() - 1;
    }
  }
  for (; i < utf8.size(); ++i) length += std::max<std::size_t>(table.of[static_cast<unsigned char>(utf8[i])].size(), 1) - 1;
  return length;
}

// Stores the bytes [lo, hi) of `word` so that they end at `end`, as eight
// bytes from `end` - 8 on: the bytes below the piece are left to be written
// over.
void store_piece(char* end, std::uint64_t word, int lo, int hi) {
  if (hi == lo) return;
  std::uint64_t piece = hi == 8 ? word : word << (8 * (8 - hi));
  if constexpr (std::endian::native == std::endian::big) piece = __builtin_bswap64(piece);
  std::memcpy(end - 8, &piece, 8);
}

// Escapes the first `length` bytes of `buffer` into the place that ends at
// `end` (at or after `length`), last byte first. The place still to be
// written always ends at or after the bytes still to be read (`to` >= `from`),
// and a word is read whole before any of its written form is, so nothing is
// read after something was written over it.
void escape_backwards(char* buffer, std::size_t length, std::size_t end) {
  const EscapeTable& table = escapes();
  std::size_t from = length;
  std::size_t to = end;
  // With this much room between the two ends (a word's escapes add at most
  // 40 bytes), a word's pieces are stored eight bytes at a time: whatever a
  // store puts below its piece lies above the bytes still to be read.
  constexpr std::size_t kRoom = 56;
  static_assert(sizeof(EscapeTable::ending[0]) == 8);
  while (from >= 8 && to - from >= kRoom) {
    from -= 8;
    const std::uint64_t word = word_at(buffer + from);
    int high = 8;  // the word's bytes from `high` on are written
    for (std::uint64_t mask = escape_mask(word); mask != 0;) {
      const int top = 63 - std::countl_zero(mask);
      const int at = top / 8;
      store_piece(buffer + to, word, at + 1, high);
      to -= static_cast<std::size_t>(high - at - 1);
      const auto c = static_cast<unsigned char>(word >> (8 * at));
      store_piece(buffer + to, table.ending[c], 0, 8);
      to -= table.of[c].size();
      high = at;
      mask &= ~(std::uint64_t{1} << top);
    }
    store_piece(buffer + to, word, 0, high);
    to -= static_cast<std::size_t>(high);
  }
  // The last escapes, one byte at a time; once `to` meets `from`, what is
  // left holds no escape and stands where it is.
  while (from > 0 && to > from) {
    const char c = buffer[--from];
    const std::string_view escape = table.of[static_cast<unsigned char>(c)];
    if (escape.empty()) {
      buffer[--to] = c;
    } else {
      to -= escape.size();
      std::memcpy(buffer + to, escape.data(), escape.size());
    }
  }
}

}  // namespace

bool Writer::can_take(const std::string& value, std::size_t written_length) const {
  return value.size() >= memory::kLargeBuffer && value.size() >= out_.size() &&
         value.capacity() >= out_.size() + written_length + 2 + kRoomAfterTakenValue;
}

// `place` turns the value's bytes at the front of its buffer into their
// written form of `length` bytes from `start` on; what was written so far
// and the quotes go around it, and the buffer becomes the output.
void Writer::write_in_own_buffer(std::string&& value, std::size_t length, Placer place) {
  const std::size_t start = out_.size() + 1;
  const std::size_t size = value.size();
  value.resize(start + length + 1);
  place(value.data(), size, start, length);
  std::memcpy(value.data(), out_.data(), out_.size());
  value[out_.size()] = '"';
  value[start + length] = '"';
  out_ = std::move(value);
}

void Writer::string_taking(std::string&& text) {
  if (at_outer_member_value() && text.size() + 2 > lift_longer_than_) {
    if (unicode::valid_utf8_prefix(text) != text.size()) text = unicode::utf8_lossy(text);
    const std::size_t written = escaped_length(text) + 2;
    if (written > lift_longer_than_) return lift(std::move(text), written);
  }
  if (text.size() < memory::kLargeBuffer || unicode::valid_utf8_prefix(text) != text.size()) {
    string(text);
    return;
  }
  const std::size_t length = escaped_length(text);
  if (!can_take(text, length)) {
    string(text);
    return;
  }
  write_in_own_buffer(std::move(text), length, [](char* buffer, std::size_t size, std::size_t start, std::size_t length) {
    if (length == size) {
      std::memmove(buffer + start, buffer, size);
    } else {
      escape_backwards(buffer, size, start + length);
    }
  });
}

void Writer::base64_taking(std::string&& bytes) {
  const std::size_t length = crypto::base64_length(bytes.size());
  if (at_outer_member_value() && length + 2 > lift_longer_than_) {
    // Encoded where the bytes stand when their buffer has the room (each
    // group's text lies at or after its bytes), else into a buffer of its own.
    const std::size_t size = bytes.size();
    if (bytes.capacity() >= length) {
      bytes.resize(length);
      crypto::base64_in_place(bytes.data(), size, 0);
    } else {
      std::string text;
      crypto::append_base64(text, bytes);
      bytes = std::move(text);
    }
    return lift(std::move(bytes), length + 2);
  }
  if (!can_take(bytes, length)) {
    base64(bytes);
    return;
  }
  write_in_own_buffer(std::move(bytes), length, [](char* buffer, std::size_t size, std::size_t start, std::size_t) {
    crypto::base64_in_place(buffer, size, start);
  });
}

std::string rejoin(std::string text, std::vector<LiftedMember> members) {
  if (members.empty()) return text;
  Writer out;
  std::size_t from = 0;
  for (LiftedMember& member : members) {
    out.raw(std::string_view(text).substr(from, member.at - from));
    // A large member is escaped in its own buffer where that has the room, as a whole answer would have been.
    out.string_taking(std::move(member.text));
    from = member.at + 4;  // past its null
  }
  out.raw(std::string_view(text).substr(from));
  return out.take();
}

std::string key_literal(std::string_view key) {
  Writer out;
  out.string(key);
  out.raw(":");
  return out.take();
}

void Writer::comma_if_needed() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = 0;
}

void Writer::begin_member() {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = 0;
  }
  after_key_ = true;
  key_at_ = out_.size();
}

void Writer::key(std::string_view key) {
  begin_member();
  string(key);
  out_ += ':';
  value_at_ = out_.size();
}

void Writer::key_literal(std::string_view literal) {
  begin_member();
  out_ += literal;
  value_at_ = out_.size();
}

void Writer::begin_object() {
  comma_if_needed();
  out_ += '{';
  first_.push_back(1);
}

void Writer::end_object() {
  out_ += '}';
  first_.pop_back();
}

void Writer::begin_array() {
  comma_if_needed();
  out_ += '[';
  first_.push_back(1);
}

void Writer::end_array() {
  out_ += ']';
  first_.pop_back();
}

void Writer::value(const Json& value) {
  comma_if_needed();
  free_value(value);
}

// A free value written in place, as json_text would write it: objects are
// maps, so their keys come out in ascending order.
void Writer::free_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out_ += "null"; return;
    case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char digits[24];
      const auto written = value.is_number_unsigned()
                               ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                               : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
      out_.append(digits, written.ptr);
      return;
    }
    case Json::value_t::string: string(value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out_ += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out_ += ',';
        first = false;
        free_value(item);
      }
      out_ += ']';
      return;
    }
    case Json::value_t::object: {
      out_ += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out_ += ',';
        first = false;
        string(it.key());
        out_ += ':';
        free_value(*it);
      }
      out_ += '}';
      return;
    }
    default:
      // Floating point numbers (the shortest form that reads back, null when
      // not finite) and the kinds a parsed value never holds.
      out_ += json_text(value);
      return;
  }
}

std::string pretty(std::string_view compact) {
  return OrderedJson::parse(compact, nullptr, false).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace qm_vaviz::codec
