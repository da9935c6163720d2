#pragma once
// The values an exchange released (vault values, tokens, passwords), hidden
// wherever they come back: a server may echo the request, so every text that
// goes back to the page passes through the exchange's Mask first. Each value
// is hidden as it went out and in the forms an echo writes it in (percent-
// encoded, JSON-escaped), and a scheme's own encoding of values (Basic's
// base64 of user:password) is hidden as it stands. One pass over a text: a
// candidate is a byte that starts a hidden form, found sixteen bytes at a time
// and kept only when the next byte fits too; a Mask with nothing in it costs nothing.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_string.hpp"

namespace qm_vaviz::masking {

// What stands where a released value was: nothing any secret pattern matches,
// nothing JSON, a URL or a header needs to escape.
inline constexpr std::string_view kMask = "[borrowed value hidden]";

class Mask {
 public:
  // A value as it went out; its percent-encoded and JSON-escaped forms are hidden too.
  void add(std::string_view value);
  // A form a scheme made of released values, hidden exactly as it stands.
  void add_form(std::string_view form);
  // A password that goes out in HTTP Basic credentials: itself, and the base64 of user:password.
  void add_basic(std::string_view user, std::string_view password);

  bool empty() const { return forms_.empty(); }

  // Replaces every hidden form in `text` by kMask (at each place the longest
  // form that starts there); answers how many were replaced.
  std::size_t hide(std::string& text) const;
  // hide() on a copy of `text`; `hidden` grows by the count.
  std::string hidden(std::string_view text, std::size_t& hidden) const;

  // For a text that arrives in pieces: how much of `text` (what has come and
  // not yet been shown) can be hidden and shown now. What could still be the
  // start of a hidden form, or of a longer one than has come whole, waits for
  // the next piece; no hidden form is ever split across two shown parts.
  std::size_t settled(std::string_view text) const;

 private:
  void keep(std::string form);
  // The first place at or after `from` where a hidden form starts, with its
  // length; text.size() when there is none.
  std::pair<std::size_t, std::size_t> next_match(std::string_view text, std::size_t from) const;
  // The length of the longest form that starts at `at` and lies whole in `text`, 0 when none.
  std::size_t match_at(std::string_view text, std::size_t at) const;
  // Whether some form longer than what is left of `text` from `at` begins with it.
  bool could_grow(std::string_view text, std::size_t at) const;

  std::vector<SecretString> forms_;  // longest first
  std::size_t longest_ = 0;
  std::bitset<256> first_;           // the first bytes of the forms
  std::bitset<65536> pairs_;         // their first two bytes (a form of one byte: all pairs it starts)
  std::vector<unsigned char> firsts_;  // first_ as a list, for the sixteen-byte scan
};

}  // namespace qm_vaviz::masking
