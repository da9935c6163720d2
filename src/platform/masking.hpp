#pragma once
// The values an exchange released (vault values, tokens, passwords), hidden
// wherever they come back: a server may echo the request, so every text that
// goes back to the page passes through the exchange's Mask first.
//
// A value is found by what the text means, not by a list of spellings: the
// text is read through the decodings servers apply (percent-encoding of any
// bytes in either case and '+' for a blank; JSON and JavaScript escapes in
// either case; HTML character references, named, decimal and hexadecimal),
// also one inside another, and the stretch of the text as it stands that reads
// as the value is hidden. A scheme's own encoding of values (Basic's base64 of
// user:password) is a value of its own. A value shorter than kShortest
// characters, or one of the words every answer writes anyway ("application",
// "content-type"), is not hidden at all: it would hide the answer's own text
// (a header's "json", a body's every "e").

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_string.hpp"

namespace qm_vaviz::masking {

// What stands where a released value was: nothing any secret pattern matches,
// nothing JSON, a URL or a header needs to escape.
inline constexpr std::string_view kMask = "[borrowed value hidden]";

// The fewest characters a value must have to be hidden (the common floor of CI systems' masks).
inline constexpr std::size_t kShortest = 8;

// Whether a value is hidden at all: long enough and no word every answer writes.
bool hideable(std::string_view value);

class Mask {
 public:
  // A value as it went out. Answers false, and hides nothing, when it is not
  // hideable().
  bool add(std::string_view value);
  // A form a scheme made of released values, hidden as a value of its own.
  bool add_form(std::string_view form);
  // A password that goes out in HTTP Basic credentials: itself, and the
  // base64 of user:password. Answers whether the password itself is hidden.
  bool add_basic(std::string_view user, std::string_view password);

  bool empty() const { return values_.empty(); }

  // Replaces every hidden stretch of `text` by kMask (leftmost first, at each
  // place the longest); answers how many were replaced.
  std::size_t hide(std::string& text) const;
  // Whether `text` holds a hidden value in any spelling.
  bool holds(std::string_view text) const;
  // hide() on a copy of `text`; `hidden` grows by the count.
  std::string hidden(std::string_view text, std::size_t& hidden) const;

  // What of a text that arrives in pieces can be shown now, hidden.
  struct Shown {
    std::string text;        // the part shown, values hidden
    std::size_t used = 0;    // how many bytes of the text it covers
    std::size_t hidden = 0;  // how many values it hid
  };
  // Takes `text` (what has come and not yet been shown) from its start, about
  // `most` bytes (a hidden stretch that starts before then is taken whole, and
  // the part ends on a character's first byte). Unless `whole` (nothing more
  // will come), it stops where a value could begin but has not come whole, so
  // what waits is never more than a value's longest spelling less one byte and
  // no value is ever split across two parts. The parts shown one after the
  // other are hide() of the whole text.
  Shown settle(std::string_view text, std::size_t most, bool whole) const;

 private:
  bool keep(std::string value);
  // The first place at or after `from` where a hidden stretch could begin.
  std::size_t next_candidate(std::string_view text, std::size_t from) const;
  // Walks `text` as settle() says; appends to `out` only once a value is found
  // (from its start), or, with `always`, in any case.
  std::size_t walk(std::string_view text, std::size_t most, bool whole, bool always, std::string& out,
                   std::size_t& count) const;

  std::vector<SecretString> values_;
  // Whether a hidden stretch could begin at `at`, judged by the escape that
  // begins there read one layer deep (what it stands for: a value's first
  // byte or character, or what begins an escape one layer down).
  bool could_begin(std::string_view text, std::size_t at) const;

  std::bitset<256> first_;             // the bytes a hidden stretch can begin with
  std::bitset<256> raw_first_;         // the values' own first bytes
  std::bitset<65536> pairs_;           // each with what may follow it (its second byte, or an escape's first)
  std::vector<char32_t> wide_firsts_;  // their first characters beyond ASCII
  std::bitset<256> named_firsts_;      // the first letters of HTML's names for those
  bool blank_first_ = false;           // some value begins with a blank
  std::vector<unsigned char> firsts_;  // first_ as a list, for the sixteen-byte scan
};

}  // namespace qm_vaviz::masking
