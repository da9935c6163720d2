#include "platform/masking.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/crypto.hpp"
#include "platform/html_references.hpp"
#include "platform/memory.hpp"

namespace qm_vaviz::masking {
namespace {

// How many decodings, one inside another, a text is read through (a JSON echo
// of a percent-encoded value, a percent-encoded value encoded again, and that
// carried in a redirect's query once more).
constexpr int kLayers = 3;
// The most readings of one character from one place that are followed.
constexpr unsigned kWays = 8;
// The most digits of an HTML numeric reference, leading zeros included.
constexpr std::size_t kDecimalDigits = 7;
constexpr std::size_t kHexDigits = 6;

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";

// The places where readings of something end; `open` when the text ended
// where one needed more (what is still coming could complete it).
struct Ends {
  std::array<std::size_t, kWays> at;  // the first `count` are set
  unsigned count = 0;
  bool open = false;

  static Ends from(std::size_t start) {
    Ends e;
    e.add(start);
    return e;
  }
  void add(std::size_t end) {
    for (unsigned i = 0; i < count; ++i) {
      if (at[i] == end) return;
    }
    if (count < kWays) at[count++] = end;
  }
  bool none() const { return count == 0 && !open; }
};

// Readings of the next part of a value: where each ends in the text, and how
// many of the value's bytes it stands for.
struct Units {
  struct Reading {
    std::size_t first;   // where it ends in the text
    std::size_t second;  // how many of the value's bytes it stands for
  };
  std::array<Reading, kWays * 2> at;  // the first `count` are set (left unset otherwise: this is made often)
  unsigned count = 0;
  bool open = false;

  void add(std::size_t end, std::size_t bytes) {
    for (unsigned i = 0; i < count; ++i) {
      if (at[i].first == end && at[i].second == bytes) return;
    }
    if (count < at.size()) at[count++] = {end, bytes};
  }
  void add_all(const Ends& ends, std::size_t bytes) {
    for (unsigned i = 0; i < ends.count; ++i) add(ends.at[i], bytes);
    open = open || ends.open;
  }
};

// The character that starts at `at` of a UTF-8 text and its length; length 0
// when no well-formed character starts there.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1};
  const std::size_t length = b >= 0xf0 && b < 0xf8 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  char32_t code = b & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3f);
  }
  return {code, length};
}

// The one-letter JSON and JavaScript escape of a character, or 0.
char short_escape(char32_t c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\'': return '\'';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

bool introduces_escape(unsigned char c) { return c == '%' || c == '\\' || c == '&'; }

// Reads a text through the decodings: at layer 0 the text as it stands; at
// each layer above, a character is either the layer below's as it is or an
// escape whose own characters are read at the layer below. So "%252B" reads
// as "%2B" at layer 1 and as "+" at layer 2, and "\u002b" as "+" at layer 1.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Every reading at `layer`, from `at`, of the value's part that starts at
  // byte `vi`: its byte as it stands, percent-escaped or (a blank) as '+'; or
  // the whole character that starts there as a JSON or JavaScript escape or an
  // HTML reference.
  void unit(int layer, std::size_t at, std::string_view value, std::size_t vi, Units& out) const {
    if (at >= text_.size()) {
      out.open = true;
      return;
    }
    const auto b = static_cast<unsigned char>(value[vi]);
    const auto c = static_cast<unsigned char>(text_[at]);
    // Every reading starts with the byte itself or with what begins an escape;
    // where no escape begins, the byte as it stands is the only one.
    if (layer == 0 || !introduces_escape(c)) {
      if (c == b) {
        out.add(at + 1, 1);
      } else if (layer > 0 && c == '+' && b == ' ') {
        out.add(at + 1, 1);  // a blank as a form writes it
      }
      return;
    }
    unit(layer - 1, at, value, vi, out);
    const int below = layer - 1;
    const Ends start = Ends::from(at);
    if (b == ' ') out.add_all(chr(below, start, '+'), 1);
    out.add_all(hex(below, hex(below, chr(below, start, '%'), b >> 4), b & 15), 1);
    const auto [code, length] = code_point_at(value, vi);
    if (length == 0) return;
    if (c == '\\' || c == '%' || c == '&') {
      escapes(below, start, code, length, out);
      references(below, start, code, length, out);
    }
  }

 private:
  // Readings at `layer` of the one ASCII character `c`, from every place in `from`.
  Ends chr(int layer, const Ends& from, char c) const {
    Ends out;
    out.open = from.open;
    const std::string_view one(&c, 1);
    for (unsigned i = 0; i < from.count; ++i) {
      Units units;
      unit(layer, from.at[i], one, 0, units);
      for (unsigned k = 0; k < units.count; ++k) out.add(units.at[k].first);
      out.open = out.open || units.open;
    }
    return out;
  }

  // A hexadecimal digit in either case.
  Ends hex(int layer, const Ends& from, unsigned digit) const {
    if (from.none()) return from;
    Ends out = chr(layer, from, kLowerHex[digit]);
    if (digit < 10) return out;
    const Ends upper = chr(layer, from, kUpperHex[digit]);
    for (unsigned i = 0; i < upper.count; ++i) out.add(upper.at[i]);
    out.open = out.open || upper.open;
    return out;
  }

  Ends hex4(int layer, Ends from, unsigned unit) const {
    for (int shift = 12; shift >= 0 && !from.none(); shift -= 4) from = hex(layer, from, (unit >> shift) & 15);
    return from;
  }

  Ends literal(int layer, Ends from, std::string_view text) const {
    for (std::size_t k = 0; k < text.size() && !from.none(); ++k) from = chr(layer, from, text[k]);
    return from;
  }

  // JSON and JavaScript: \" and the other one-letter escapes, \uXXXX (a
  // surrogate pair beyond U+FFFF), \xXX.
  void escapes(int layer, const Ends& start, char32_t code, std::size_t length, Units& out) const {
    const Ends slash = chr(layer, start, '\\');
    if (slash.none()) return;
    if (const char letter = short_escape(code)) out.add_all(chr(layer, slash, letter), length);
    const Ends u = chr(layer, slash, 'u');
    if (code < 0x10000) {
      out.add_all(hex4(layer, u, code), length);
    } else {
      const char32_t rest = code - 0x10000;
      const Ends high = hex4(layer, u, 0xd800 + (rest >> 10));
      out.add_all(hex4(layer, chr(layer, chr(layer, high, '\\'), 'u'), 0xdc00 + (rest & 0x3ff)), length);
    }
    if (code < 0x100) out.add_all(hex(layer, hex(layer, chr(layer, slash, 'x'), code >> 4), code & 15), length);
  }

  // HTML: &#decimal;, &#xhex; (either case, leading zeros), &name;.
  void references(int layer, const Ends& start, char32_t code, std::size_t length, Units& out) const {
    const Ends amp = chr(layer, start, '&');
    if (amp.none()) return;
    for (const html_references::Named& named : html_references::names_of(code)) {
      out.add_all(chr(layer, literal(layer, amp, named.name), ';'), length);
    }
    const Ends hash = chr(layer, amp, '#');
    if (hash.none()) return;
    const std::string decimal = std::to_string(static_cast<unsigned long>(code));
    Ends zeros = hash;
    for (std::size_t n = decimal.size(); n <= kDecimalDigits && !zeros.none(); ++n) {
      out.add_all(chr(layer, literal(layer, zeros, decimal), ';'), length);
      zeros = chr(layer, zeros, '0');
    }
    Ends x = chr(layer, hash, 'x');
    const Ends upper_x = chr(layer, hash, 'X');
    for (unsigned i = 0; i < upper_x.count; ++i) x.add(upper_x.at[i]);
    x.open = x.open || upper_x.open;
    std::size_t digits = 1;
    while ((code >> (4 * digits)) != 0) ++digits;
    zeros = x;
    for (std::size_t n = digits; n <= kHexDigits && !zeros.none(); ++n) {
      Ends e = zeros;
      for (std::size_t d = digits; d-- > 0 && !e.none();) e = hex(layer, e, (code >> (4 * d)) & 15);
      out.add_all(chr(layer, e, ';'), length);
      zeros = chr(layer, zeros, '0');
    }
  }

  std::string_view text_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the escape that begins at `at` stands for, read one layer deep.
struct Escaped {
  enum class Kind { Byte, Character, Unsure, None } kind = Kind::None;
  char32_t value = 0;
  std::size_t end = 0;  // where it ends (Byte and Character)
};

// Reads `digits` hexadecimal digits from `at`; -1 when one is no digit, -2 when the text ends first.
long hex_run(std::string_view text, std::size_t at, std::size_t digits) {
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    if (at + k >= text.size()) return -2;
    const int d = hex_digit(text[at + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

Escaped read_escape(std::string_view text, std::size_t at, const std::bitset<256>& named_firsts) {
  using Kind = Escaped::Kind;
  const auto number = [](long v, Kind kind, std::size_t end) -> Escaped {
    if (v == -2) return {Kind::Unsure, 0};
    if (v < 0) return {Kind::None, 0};
    return {kind, static_cast<char32_t>(v), end};
  };
  if (at + 1 >= text.size()) return {Kind::Unsure, 0};
  const char next = text[at + 1];
  switch (text[at]) {
    case '%':
      return number(hex_run(text, at + 1, 2), Kind::Byte, at + 3);
    case '\\': {
      if (next == 'u') {
        const Escaped unit = number(hex_run(text, at + 2, 4), Kind::Character, at + 6);
        if (unit.kind == Kind::Character && unit.value >= 0xd800 && unit.value < 0xdc00) return {Kind::Unsure, 0};
        return unit;
      }
      if (next == 'x') return number(hex_run(text, at + 2, 2), Kind::Character, at + 4);
      static constexpr std::pair<char, char32_t> kLetters[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},   {'\'', '\''},
                                                               {'b', '\b'}, {'f', '\f'},   {'n', '\n'}, {'r', '\r'},
                                                               {'t', '\t'}, {'v', '\v'}};
      for (const auto& [letter, meant] : kLetters) {
        if (next == letter) return {Kind::Character, meant, at + 2};
      }
      // An escaped '%', '\\' or '&' one layer down ("\%5Cu..."): look closer.
      return {next == '%' || next == '&' ? Kind::Unsure : Kind::None, 0};
    }
    default: {  // '&'
      if (next != '#') {
        // The names of what begins an escape one layer down, and of a blank's '+'.
        static constexpr std::pair<std::string_view, char32_t> kEscapeNames[] = {
            {"amp;", '&'}, {"AMP;", '&'}, {"percnt;", '%'}, {"bsol;", '\\'}, {"plus;", '+'}};
        const std::string_view rest = text.substr(at + 1);
        for (const auto& [name, meant] : kEscapeNames) {
          if (rest.starts_with(name)) return {Kind::Character, meant, at + 1 + name.size()};
          if (name.starts_with(rest)) return {Kind::Unsure, 0};
        }
        const bool named = named_firsts[static_cast<unsigned char>(next)] || next == '%' || next == '&';
        return {named ? Kind::Unsure : Kind::None, 0};
      }
      std::size_t k = at + 2;
      const bool hexadecimal = k < text.size() && (text[k] == 'x' || text[k] == 'X');
      if (hexadecimal) ++k;
      long value = 0;
      for (std::size_t digits = 0;; ++k, ++digits) {
        if (k >= text.size()) return {Kind::Unsure, 0};
        if (text[k] == ';') return digits == 0 ? Escaped{} : Escaped{Kind::Character, static_cast<char32_t>(value), k + 1};
        const int d = hexadecimal ? hex_digit(text[k]) : (text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1);
        if (d < 0 || digits >= 8) return {Kind::None, 0};
        value = value * (hexadecimal ? 16 : 10) + d;
      }
    }
  }
}


// Whether what follows an escape that stands for '%', '\\' or '&' can go on
// with an escape one layer down ("%25" then hex digits, "&amp;" then '#' or a name).
bool goes_on(std::string_view text, const Escaped& escaped) {
  if (escaped.end >= text.size()) return true;
  const char after = text[escaped.end];
  if (escaped.value == '%') return hex_digit(after) >= 0;
  if (escaped.value == '\\') return std::string_view("ux\"\\/'bfnrtv%&").find(after) != std::string_view::npos;
  return after == '#' || after == '%' || after == '&' || (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z');
}

// Whether the escape at `at` may begin a reading of the value's part at `vi`,
// judged by what it stands for one layer deep.
bool may_begin(std::string_view text, std::size_t at, std::string_view value, std::size_t vi) {
  const auto c = static_cast<unsigned char>(text[at]);
  const auto b = static_cast<unsigned char>(value[vi]);
  if (c == b || (c != '%' && c != '\\' && c != '&')) return true;  // as it stands, or not an escape (unit() decides)
  static const std::bitset<256> kLetters = [] {
    std::bitset<256> letters;
    for (unsigned char l = 'A'; l <= 'z'; ++l) letters.set(l, std::isalpha(l) != 0);
    return letters;
  }();
  const Escaped escaped = read_escape(text, at, kLetters);  // any name may be the character's
  using Kind = Escaped::Kind;
  if (escaped.kind == Kind::None) return false;
  if (escaped.kind == Kind::Unsure) return true;
  const char32_t v = escaped.value;
  if (escaped.kind == Kind::Byte || v < 0x80 ? v == b : code_point_at(value, vi).first == v) return true;
  if (v == '%' || v == '\\' || v == '&') return goes_on(text, escaped);
  return v == '+' && b == ' ';
}

// What reading one value from one place of a text found: the end of the
// longest stretch that reads as the whole value (0: none), and whether the
// text ended where a reading needed more.
struct Found {
  std::size_t end = 0;
  bool open = false;
};

// Follows every reading of `value` from `at`, part by part; once readings
// part ways, a place reached again with the same part to come is not
// followed again. A reading that goes one way only costs no memory.
Found read_value(const Reader& reader, std::string_view text, std::string_view value, std::size_t at,
                 bool stop_when_open) {
  using State = std::pair<std::size_t, std::size_t>;  // (place in the text, bytes of the value read)
  Found found;
  std::vector<State> pending;
  std::vector<State> seen;
  bool branched = false;
  State state{at, 0};
  while (true) {
    const auto [place, read] = state;
    bool next_found = false;
    if (read == value.size()) {
      found.end = std::max(found.end, place);
    } else {
      Units units;
      if (place >= text.size() || may_begin(text, place, value, read)) reader.unit(kLayers, place, value, read, units);
      found.open = found.open || units.open;
      if (found.open && stop_when_open) return found;
      branched = branched || units.count > 1;
      for (unsigned i = 0; i < units.count; ++i) {
        const State next{units.at[i].first, read + units.at[i].second};
        if (branched) {
          if (std::find(seen.begin(), seen.end(), next) != seen.end()) continue;
          seen.push_back(next);
        }
        if (next_found) {
          pending.push_back(next);
        } else {
          state = next;
          next_found = true;
        }
      }
    }
    if (next_found) continue;
    if (pending.empty()) return found;
    state = pending.back();
    pending.pop_back();
  }
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// A text's bytes each read as the Latin-1 character of that number and
// written again as UTF-8: what a server that reads header bytes as Latin-1
// (Node's http, WSGI) sends back of a value beyond ASCII.
std::string read_as_latin1(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return out;
}

// Words every answer writes anyway (header names, media types, codings):
// hiding one would hide the answer's own text, as a short value would.
bool ordinary_word(std::string_view value) {
  static constexpr std::string_view kWords[] = {
      "application", "multipart", "form-data", "javascript", "octet-stream", "urlencoded",
      "x-www-form-urlencoded", "event-stream", "text/plain", "text/html", "application/json",
      "charset=utf-8", "attachment", "filename", "boundary", "identity", "keep-alive", "no-cache", "no-store",
      "content-type", "content-length", "content-encoding", "content-disposition", "transfer-encoding",
      "connection", "set-cookie", "location", "authorization", "user-agent", "accept-encoding",
      "cache-control", "localhost", "undefined"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](std::string_view word) {
    return word.size() == value.size() && std::equal(word.begin(), word.end(), value.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

bool hideable(std::string_view value) { return code_points(value) >= kShortest && !ordinary_word(value); }

bool Mask::add(std::string_view sent) {
  if (!hideable(sent)) return false;
  keep(std::string(sent));
  std::string latin1 = read_as_latin1(sent);
  if (latin1 != sent) keep(std::move(latin1));
  OPENSSL_cleanse(latin1.data(), latin1.size());
  return true;
}

bool Mask::add_form(std::string_view form) {
  if (!hideable(form)) return false;
  return keep(std::string(form));
}

bool Mask::add_basic(std::string_view user, std::string_view password) {
  const bool kept = add(password);
  std::string joined;
  joined.reserve(user.size() + 1 + password.size());
  joined.append(user).append(1, ':').append(password);
  const SecretString pair(std::move(joined));
  add_form(crypto::base64(pair.view()));
  return kept;
}

bool Mask::keep(std::string value) {
  for (const SecretString& held : values_) {
    if (held.view() == value) {
      OPENSSL_cleanse(value.data(), value.size());
      return true;
    }
  }
  const auto first = static_cast<unsigned char>(value[0]);
  raw_first_.set(first);
  blank_first_ = blank_first_ || first == ' ';
  // What may follow the first byte as it stands: the second as it stands, or what begins its escape.
  const auto second = static_cast<unsigned char>(value.size() > 1 ? value[1] : '%');
  for (const unsigned char c : {second, static_cast<unsigned char>('%'), static_cast<unsigned char>('\\'),
                                static_cast<unsigned char>('&'), static_cast<unsigned char>(second == ' ' ? '+' : '%')}) {
    pairs_.set(static_cast<std::size_t>(first) << 8 | c);
  }
  if (const auto [code, length] = code_point_at(value, 0); length > 1) {
    if (std::find(wide_firsts_.begin(), wide_firsts_.end(), code) == wide_firsts_.end()) wide_firsts_.push_back(code);
    for (const html_references::Named& n : html_references::names_of(code)) named_firsts_.set(static_cast<unsigned char>(n.name[0]));
  } else {
    for (const html_references::Named& n : html_references::names_of(first)) named_firsts_.set(static_cast<unsigned char>(n.name[0]));
  }
  for (const unsigned char c : {first, static_cast<unsigned char>('%'), static_cast<unsigned char>('\\'),
                                static_cast<unsigned char>('&'), static_cast<unsigned char>(first == ' ' ? '+' : first)}) {
    if (first_[c]) continue;
    first_.set(c);
    firsts_.push_back(c);
  }
  values_.emplace_back(std::move(value));
  return true;
}

std::size_t Mask::next_candidate(std::string_view text, std::size_t from) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  constexpr std::size_t kLanes = 8;
  if (firsts_.size() <= kLanes) {
    __m128i wanted[kLanes] = {};
    for (std::size_t k = 0; k < firsts_.size(); ++k) wanted[k] = _mm_set1_epi8(static_cast<char>(firsts_[k]));
    while (i + 16 <= n) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i hit = _mm_cmpeq_epi8(block, wanted[0]);
      for (std::size_t k = 1; k < firsts_.size(); ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, wanted[k]));
      const int bits = _mm_movemask_epi8(hit);
      if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
      i += 16;
    }
  }
#endif
  while (i < n && !first_[p[i]]) ++i;
  return i;
}

bool Mask::could_begin(std::string_view text, std::size_t at) const {
  const auto c = static_cast<unsigned char>(text[at]);
  if (raw_first_[c] && (at + 1 >= text.size() || pairs_[static_cast<std::size_t>(c) << 8 | static_cast<unsigned char>(text[at + 1])])) {
    return true;
  }
  if (c == '+') return blank_first_;
  if (c != '%' && c != '\\' && c != '&') return false;
  const Escaped escaped = read_escape(text, at, named_firsts_);
  using Kind = Escaped::Kind;
  if (escaped.kind == Kind::Unsure) return true;
  if (escaped.kind == Kind::None) return false;
  const char32_t v = escaped.value;
  // A value's first byte or character, what begins an escape one layer down
  // (when what follows can go on with one), or a blank's '+'.
  if (v < 0x80 || escaped.kind == Kind::Byte) {
    if (v < 0x100 && raw_first_[v]) return true;
  } else if (std::find(wide_firsts_.begin(), wide_firsts_.end(), v) != wide_firsts_.end()) {
    return true;
  }
  if (v == '%' || v == '\\' || v == '&') return goes_on(text, escaped);
  return v == '+' && blank_first_;
}

std::size_t Mask::walk(std::string_view text, std::size_t most, bool whole, bool always, std::string& out,
                       std::size_t& count) const {
  const std::size_t n = text.size();
  // The part ends at or after `most`, on a character's first byte.
  std::size_t limit = std::min(most, n);
  while (limit < n && (static_cast<unsigned char>(text[limit]) & 0xc0) == 0x80) ++limit;
  const Reader reader(text);
  std::size_t from = 0;  // what is not yet in `out` starts here
  std::size_t at = 0;
  const auto take = [&](std::size_t to) {
    if (count > 0 || always) out.append(text.substr(from, to - from));
    return to;
  };
  while (true) {
    at = next_candidate(text, at);
    if (at >= limit) return take(std::max(from, limit));
    if (!could_begin(text, at)) {
      ++at;
      continue;
    }
    Found best;
    for (const SecretString& value : values_) {
      const Found found = read_value(reader, text, value.view(), at, !whole);
      best.end = std::max(best.end, found.end);
      best.open = best.open || found.open;
      if (best.open && !whole) break;
    }
    if (best.open && !whole) return take(at);  // what could begin a value waits for the next piece
    if (best.end > at) {
      if (count == 0 && !always) {
        memory::reserve(out, n + n / 64 + kMask.size());  // a large body's room in huge pages
        out.append(text.substr(0, at));
      } else {
        out.append(text.substr(from, at - from));
      }
      out.append(kMask);
      ++count;
      from = at = best.end;
      continue;
    }
    ++at;
  }
}

std::size_t Mask::hide(std::string& text) const {
  if (values_.empty()) return 0;
  std::string out;
  std::size_t count = 0;
  walk(text, text.size(), true, false, out, count);
  if (count == 0) return 0;
  OPENSSL_cleanse(text.data(), text.size());  // the values go with the text they came in
  text = std::move(out);
  return count;
}

bool Mask::holds(std::string_view text) const {
  if (values_.empty()) return false;
  std::string out;
  std::size_t count = 0;
  walk(text, text.size(), true, false, out, count);
  return count > 0;
}

std::string Mask::hidden(std::string_view text, std::size_t& hidden) const {
  std::string out(text);
  hidden += hide(out);
  return out;
}

Mask::Shown Mask::settle(std::string_view text, std::size_t most, bool whole) const {
  Shown shown;
  if (values_.empty()) {
    std::size_t limit = std::min(most, text.size());
    while (limit < text.size() && (static_cast<unsigned char>(text[limit]) & 0xc0) == 0x80) ++limit;
    shown.used = limit;
    shown.text = std::string(text.substr(0, limit));
    return shown;
  }
  shown.used = walk(text, most, whole, true, shown.text, shown.hidden);
  return shown;
}

}  // namespace qm_vaviz::masking
