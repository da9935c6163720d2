#pragma once
// What a chat answer's bytes become: text decoded across pieces, lines,
// and the answer text each line or reply carries in its dialect.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/dialect.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::ai {

// The longest streamed line held while its line feed has not come.
inline constexpr std::size_t kMaxLine = std::size_t{1} << 20;

// A size for messages: "16 MiB", "64 KiB", "100 bytes".
std::string size_text(std::size_t bytes);

// Decodes a body that arrives in pieces. A character whose bytes are split
// across pieces comes out whole with the piece that completes it; bytes that
// are not UTF-8 come out as U+FFFD.
class Utf8Pieces {
 public:
  std::string decode(std::string_view piece);
  // What is still held when the body ends (a character that never finished reads as U+FFFD).
  std::string finish();

 private:
  std::string held_;
};

// Cuts text into lines at each line feed, every line trimmed of white space at
// both ends (so a carriage return goes too); blank lines are dropped.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLine) : max_line_(max_line) {}
  // The lines `text` completes; an error when a line grows longer than the limit.
  Result<std::vector<std::string>, std::string> push(std::string_view text);
  // The last line, which no line feed ended; none when it is blank.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  std::size_t max_line_;
};

// The answer text one streamed line carries: choices[0].delta.content of the
// JSON after an optional "data:" (OpenAI-style), message.content of the JSON
// line (Ollama-style). None for "[DONE]", text that is not JSON, and content
// that is missing, not a string or empty.
std::optional<std::string> streamed_content(Dialect dialect, std::string_view line);

// The answer of a one-shot reply: choices[0].message.content (OpenAI-style) or
// message.content (Ollama-style); the empty text when the path is not there.
std::string answer_content(Dialect dialect, const Json& reply);

// A streamed answer from bytes to the texts that go to the page.
class StreamReader {
 public:
  explicit StreamReader(Dialect dialect, std::size_t max_line = kMaxLine) : dialect_(dialect), lines_(max_line) {}
  Result<std::vector<std::string>, std::string> piece(std::string_view bytes);
  // When the body has ended: the texts of its last line.
  Result<std::vector<std::string>, std::string> end();

 private:
  std::vector<std::string> contents_of(const std::vector<std::string>& lines) const;

  Dialect dialect_;
  Utf8Pieces text_;
  LineSplitter lines_;
};

}  // namespace qm_vaviz::ai
