#include "platform/masking.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/crypto.hpp"
#include "platform/memory.hpp"
#include "platform/percent_encoding.hpp"

namespace qm_vaviz::masking {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

// A string's content as JSON writers escape it: the quote, the backslash and
// the control characters always; with `slash` also '/', with `ascii` every
// character beyond ASCII as \u escapes (surrogate pairs above U+FFFF).
std::string json_escaped(std::string_view text, bool slash, bool ascii) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (b < 0x20) {
      append_u_escape(out, b);
    } else if (b == '/' && slash) {
      out += "\\/";
    } else if (b >= 0x80 && ascii) {
      const std::size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (length == 1 || i + length > text.size()) return {};  // not UTF-8: no writer escapes it so
      unsigned code = b & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
      i += length - 1;
      if (code >= 0x10000) {
        code -= 0x10000;
        append_u_escape(out, 0xd800 + (code >> 10));
        append_u_escape(out, 0xdc00 + (code & 0x3ff));
      } else {
        append_u_escape(out, code);
      }
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// Percent escapes with lower-case digits, as some servers write them.
std::string lower_escapes(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size(); at = text.find('%', at + 3)) {
    for (std::size_t k = at + 1; k <= at + 2; ++k) text[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
  }
  return text;
}

// The value as a form field writes it (a blank as '+'), and as JavaScript's
// encodeURIComponent does (leaving !'()* as they are).
std::string form_field(std::string encoded) {
  std::string out;
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    if (encoded.compare(at, 3, "%20") == 0) {
      out += '+';
      at += 2;
    } else {
      out += encoded[at];
    }
  }
  return out;
}

std::string uri_component(std::string encoded) {
  static constexpr std::pair<std::string_view, char> kKept[] = {
      {"%21", '!'}, {"%27", '\''}, {"%28", '('}, {"%29", ')'}, {"%2A", '*'}};
  std::string out;
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    const auto kept = std::find_if(std::begin(kKept), std::end(kKept),
                                   [&](const auto& e) { return encoded.compare(at, 3, e.first) == 0; });
    if (kept != std::end(kKept)) {
      out += kept->second;
      at += 2;
    } else {
      out += encoded[at];
    }
  }
  return out;
}

std::uint16_t pair_of(unsigned char a, unsigned char b) { return static_cast<std::uint16_t>((a << 8) | b); }

// The value as sent, percent-encoded (also twice, as a URL carried in
// another's query) and JSON-escaped, as echoes write it.
std::vector<std::string> encodings_of(std::string_view value) {
  const std::string encoded = percent::encode(value);
  return {std::string(value),
          encoded,
          percent::encode(encoded),
          lower_escapes(encoded),
          form_field(encoded),
          uri_component(encoded),
          json_escaped(value, false, false),
          json_escaped(value, true, false),
          json_escaped(value, false, true),
          json_escaped(value, true, true)};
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

}  // namespace

// Each form is hidden for the value as sent and for its bytes read as Latin-1.
void Mask::add(std::string_view sent) {
  if (sent.empty()) return;
  const SecretString latin1(read_as_latin1(sent));
  for (std::string& form : encodings_of(sent)) keep(std::move(form));
  if (latin1.view() == sent) return;
  for (std::string& form : encodings_of(latin1.view())) keep(std::move(form));
}

void Mask::add_form(std::string_view form) { keep(std::string(form)); }

void Mask::add_basic(std::string_view user, std::string_view password) {
  add(password);
  std::string joined;
  joined.reserve(user.size() + 1 + password.size());
  joined.append(user).append(1, ':').append(password);
  const SecretString pair(std::move(joined));
  keep(crypto::base64(pair.view()));
}

void Mask::keep(std::string form) {
  if (form.empty()) return;
  for (const SecretString& held : forms_) {
    if (held.view() == form) {
      OPENSSL_cleanse(form.data(), form.size());
      return;
    }
  }
  const auto first = static_cast<unsigned char>(form[0]);
  first_.set(first);
  if (std::find(firsts_.begin(), firsts_.end(), first) == firsts_.end()) firsts_.push_back(first);
  if (form.size() == 1) {
    for (unsigned second = 0; second < 256; ++second) pairs_.set(pair_of(first, static_cast<unsigned char>(second)));
  } else {
    pairs_.set(pair_of(first, static_cast<unsigned char>(form[1])));
  }
  longest_ = std::max(longest_, form.size());
  SecretString kept(std::move(form));
  const auto place = std::find_if(forms_.begin(), forms_.end(),
                                  [&](const SecretString& held) { return held.size() < kept.size(); });
  forms_.insert(place, std::move(kept));
}

std::size_t Mask::match_at(std::string_view text, std::size_t at) const {
  const std::size_t left = text.size() - at;
  for (const SecretString& form : forms_) {
    if (form.size() <= left && form.data()[0] == text[at] && std::memcmp(form.data(), text.data() + at, form.size()) == 0) {
      return form.size();
    }
  }
  return 0;
}

bool Mask::could_grow(std::string_view text, std::size_t at) const {
  const std::string_view rest = text.substr(at);
  return std::any_of(forms_.begin(), forms_.end(),
                     [&](const SecretString& form) { return form.size() > rest.size() && form.view().starts_with(rest); });
}

std::pair<std::size_t, std::size_t> Mask::next_match(std::string_view text, std::size_t from) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  constexpr std::size_t kLanes = 8;
  const bool vector_scan = firsts_.size() <= kLanes;
  __m128i wanted[kLanes] = {};
  for (std::size_t k = 0; vector_scan && k < firsts_.size(); ++k) {
    wanted[k] = _mm_set1_epi8(static_cast<char>(firsts_[k]));
  }
#endif
  while (i < n) {
#if defined(__SSE2__)
    if (vector_scan) {
      int bits = 0;
      while (i + 16 <= n) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_cmpeq_epi8(block, wanted[0]);
        for (std::size_t k = 1; k < firsts_.size(); ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, wanted[k]));
        bits = _mm_movemask_epi8(hit);
        if (bits != 0) break;
        i += 16;
      }
      if (bits != 0) i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#endif
    while (i < n && !first_[p[i]]) ++i;
    if (i >= n) break;
    if (i + 1 == n || pairs_[pair_of(p[i], p[i + 1])]) {
      if (const std::size_t length = match_at(text, i)) return {i, length};
    }
    ++i;
  }
  return {n, 0};
}

std::size_t Mask::hide(std::string& text) const {
  if (forms_.empty()) return 0;
  auto [at, length] = next_match(text, 0);
  if (at == text.size()) return 0;
  std::string out;
  memory::reserve(out, text.size() + text.size() / 64 + kMask.size());  // a large body's room in huge pages
  std::size_t from = 0;
  std::size_t count = 0;
  while (at < text.size()) {
    out.append(text, from, at - from);
    out.append(kMask);
    OPENSSL_cleanse(text.data() + at, length);  // the value goes with the text it came in
    from = at + length;
    ++count;
    std::tie(at, length) = next_match(text, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return count;
}

std::string Mask::hidden(std::string_view text, std::size_t& hidden) const {
  std::string out(text);
  hidden += hide(out);
  return out;
}

std::size_t Mask::settled(std::string_view text) const {
  const std::size_t n = text.size();
  if (forms_.empty()) return n;
  std::size_t cut = n;
  for (std::size_t at = n >= longest_ ? n - longest_ + 1 : 0; at < n; ++at) {
    if (could_grow(text, at)) {
      cut = at;
      break;
    }
  }
  // A whole form that starts before the cut and ends after it waits too.
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t at = cut >= longest_ ? cut - longest_ + 1 : 0; at < cut; ++at) {
      const std::size_t length = match_at(text, at);
      if (length > 0 && at + length > cut) {
        cut = at;
        moved = true;
        break;
      }
    }
  }
  return cut;
}

}  // namespace qm_vaviz::masking
