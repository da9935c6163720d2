#include "platform/json_text.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/crypto.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::codec {

std::string ReadError::display() const {
  if (pos.line <= 0) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// ---- the text parser --------------------------------------------------------------

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Read<Node> document() {
    if (!g_utf8_validate_len(text_.data(), text_.size(), nullptr)) {
      const char* end = nullptr;
      g_utf8_validate_len(text_.data(), text_.size(), &end);
      advance_to(static_cast<std::size_t>(end - text_.data()));
      return fail("invalid unicode code point");
    }
    skip_space();
    Read<Node> root = value(0);
    if (!root) return root;
    skip_space();
    if (at_ < text_.size()) return fail("trailing characters");
    return root;
  }

 private:
  Read<Node> value(int depth) {
    if (at_ >= text_.size()) return fail("EOF while parsing a value");
    Node node;
    node.pos = here();
    const char c = text_[at_];
    switch (c) {
      case '{': return object(std::move(node), depth + 1);
      case '[': return array(std::move(node), depth + 1);
      case '"': {
        Read<std::string> s = string();
        if (!s) return err(std::move(s).error());
        node.kind = Node::Kind::String;
        node.text = std::move(s).value();
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        for (char expected : word) {
          if (at_ >= text_.size()) return fail("EOF while parsing a value");
          if (text_[at_] != expected) return fail("expected ident");
          step();
        }
        node.kind = c == 'n' ? Node::Kind::Null : Node::Kind::Bool;
        node.boolean = c == 't';
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Result<Unit, ReadError> n = number(node);
          if (!n) return err(std::move(n).error());
          break;
        }
        return fail("expected value");
    }
    node.end = here();
    return node;
  }

  Read<Node> object(Node node, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    node.kind = Node::Kind::Object;
    step();  // '{'
    skip_space();
    if (peek() == '}') return close(std::move(node));
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] != '"') return fail("key must be a string");
      Read<std::string> key = string();
      if (!key) return err(std::move(key).error());
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] != ':') return fail("expected `:`");
      step();
      skip_space();
      Read<Node> member = value(depth);
      if (!member) return member;
      node.members.emplace_back(std::move(key).value(), std::move(member).value());
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[at_] == '}') return close(std::move(node));
      if (text_[at_] != ',') return fail("expected `,` or `}`");
      step();
    }
  }

  Read<Node> array(Node node, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    node.kind = Node::Kind::Array;
    step();  // '['
    skip_space();
    if (peek() == ']') return close(std::move(node));
    for (;;) {
      skip_space();
      Read<Node> item = value(depth);
      if (!item) return item;
      node.items.push_back(std::move(item).value());
      skip_space();
      if (at_ >= text_.size()) return fail("EOF while parsing a list");
      if (text_[at_] == ']') return close(std::move(node));
      if (text_[at_] != ',') return fail("expected `,` or `]`");
      step();
    }
  }

  Read<Node> close(Node node) {
    node.end = here();
    step();
    return node;
  }

  Read<std::string> string() {
    step();  // opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) return fail_as<std::string>("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        step();
        return out;
      }
      if (c < 0x20) return fail_as<std::string>("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        step();
        continue;
      }
      step();
      if (at_ >= text_.size()) return fail_as<std::string>("EOF while parsing a string");
      const char e = text_[at_];
      step();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          Result<Unit, ReadError> u = unicode_escape(out);
          if (!u) return err(std::move(u).error());
          break;
        }
        default: return fail_as<std::string>("invalid escape");
      }
    }
  }

  Result<Unit, ReadError> hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= text_.size()) return fail_as<Unit>("EOF while parsing a string");
      const int digit = g_ascii_xdigit_value(text_[at_]);
      if (digit < 0) return fail_as<Unit>("invalid escape");
      value = value * 16 + static_cast<unsigned>(digit);
      step();
    }
    return Unit{};
  }

  Result<Unit, ReadError> unicode_escape(std::string& out) {
    unsigned first = 0;
    if (auto r = hex4(first); !r) return r;
    gunichar code = first;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_as<Unit>("lone leading surrogate in hex escape");
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return fail_as<Unit>("unexpected end of hex escape");
      step();
      step();
      unsigned second = 0;
      if (auto r = hex4(second); !r) return r;
      if (second < 0xDC00 || second > 0xDFFF) return fail_as<Unit>("lone leading surrogate in hex escape");
      code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(code, buffer)));
    return Unit{};
  }

  Result<Unit, ReadError> number(Node& node) {
    const std::size_t start = at_;
    if (peek() == '-') step();
    if (peek() == '0') {
      step();
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') step();
    } else {
      return fail_as<Unit>("invalid number");
    }
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      step();
      if (!(peek() >= '0' && peek() <= '9')) return fail_as<Unit>("invalid number");
      while (peek() >= '0' && peek() <= '9') step();
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      step();
      if (peek() == '+' || peek() == '-') step();
      if (!(peek() >= '0' && peek() <= '9')) return fail_as<Unit>("invalid number");
      while (peek() >= '0' && peek() <= '9') step();
    }
    const std::string digits(text_.substr(start, at_ - start));
    errno = 0;
    if (integral && digits[0] == '-') {
      const long long v = std::strtoll(digits.c_str(), nullptr, 10);
      if (errno == 0) {
        node.kind = Node::Kind::Int;
        node.integer = v;
        return Unit{};
      }
    } else if (integral) {
      const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
      if (errno == 0) {
        node.kind = Node::Kind::Uint;
        node.unsigned_integer = v;
        return Unit{};
      }
    }
    errno = 0;
    node.kind = Node::Kind::Double;
    node.number = g_ascii_strtod(digits.c_str(), nullptr);
    if (errno == ERANGE && (node.number > 1 || node.number < -1)) return fail_as<Unit>("number out of range");
    return Unit{};
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void step() {
    if (text_[at_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++at_;
  }

  void advance_to(std::size_t target) {
    while (at_ < target) step();
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      step();
    }
  }

  // Positions name the character at which the fault was found, counted from 1.
  Pos here() const { return {line_, column_ + 1}; }

  Read<Node> fail(std::string message) { return err(ReadError{std::move(message), here()}); }
  template <class T>
  Read<T> fail_as(std::string message) {
    return err(ReadError{std::move(message), here()});
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  int column_ = 0;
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

int depth_of(const Json& value) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Json& child : *current) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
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

void Writer::string(std::string_view raw_text) {
  std::string repaired;
  std::string_view text = raw_text;
  if (unicode::valid_utf8_prefix(raw_text) != raw_text.size()) {
    repaired = unicode::utf8_lossy(raw_text);
    text = repaired;
  }
  out_ += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00" + crypto::hex_encode(std::string_view(&ch, 1));
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

void Writer::comma_if_needed() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void Writer::key(std::string_view key) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  string(key);
  out_ += ':';
  after_key_ = true;
}

void Writer::begin_object() {
  comma_if_needed();
  out_ += '{';
  first_.push_back(true);
}

void Writer::end_object() {
  out_ += '}';
  first_.pop_back();
}

void Writer::begin_array() {
  comma_if_needed();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  out_ += ']';
  first_.pop_back();
}

void Writer::value(const Json& value) {
  comma_if_needed();
  // Objects inside free values are maps: their keys come out in ascending order.
  out_ += json_text(value);
}

std::string pretty(std::string_view compact) {
  return OrderedJson::parse(compact, nullptr, false).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace qm_vaviz::codec
