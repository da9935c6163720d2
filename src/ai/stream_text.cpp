/*
 * Turns the bytes of a model's answer into answer text. For a stream, StreamReader passes each
 * piece through Utf8Pieces, LineSplitter and streamed_content in turn; the first two keep an
 * unfinished remainder between calls. One reader therefore serves one body, with pieces given in
 * arrival order and end() called after the last. A one-shot reply skips these stages and reaches
 * answer_content already parsed.
 */
#include "ai/stream_text.hpp"

#include "platform/unicode.hpp"

namespace qm_vaviz::ai {
namespace {

// Null in gives null out, so lookups can be chained without a check at each step. The result
// points into the given JSON and must not outlive it.
const Json* member(const Json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

const Json* first_item(const Json* value) {
  if (value == nullptr || !value->is_array() || value->empty()) return nullptr;
  return &value->front();
}

// The content of a reply or a streamed line; `choice` names the object of the
// first OpenAI-style choice that holds it ("message" or "delta").
const Json* content_of(Dialect dialect, const Json& reply, const char* choice) {
  if (dialect == Dialect::OpenAi) return member(member(first_item(member(&reply, "choices")), choice), "content");
  return member(member(&reply, "message"), "content");
}

std::string too_long(std::size_t max_line) { return "the model sent a line longer than " + size_text(max_line); }

}  // namespace

std::string size_text(std::size_t bytes) {
  // Only exact multiples get a larger unit, so no size is rounded: 2048 reads "2 KiB", 1536 stays
  // "1536 bytes".
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string Utf8Pieces::decode(std::string_view piece) {
  held_.append(piece);
  // A character cut by the piece's end stays in held_: if a piece ends with C3, that byte waits,
  // and a next piece starting with A9 completes it.
  const std::size_t complete = held_.size() - unicode::unfinished_tail(held_);
  std::string text = unicode::utf8_lossy(std::string_view(held_).substr(0, complete));
  held_.erase(0, complete);
  return text;
}

std::string Utf8Pieces::finish() {
  std::string text = unicode::utf8_lossy(held_);
  held_.clear();
  return text;
}

Result<std::vector<std::string>, std::string> LineSplitter::push(std::string_view text) {
  // What an earlier push left holds no line feed, so the search starts at the new text. With "ab"
  // pending, pushing "c\nd" finds the feed at 3, yields "abc" and leaves "d".
  const std::size_t searched = pending_.size();
  pending_.append(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n', searched); end != std::string::npos; end = pending_.find('\n', start)) {
    // The limit counts the line before trimming, without its line feed.
    if (end - start > max_line_) return err(too_long(max_line_));
    const std::string_view line = unicode::trim(std::string_view(pending_).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  pending_.erase(0, start);
  // Bounds the remainder when no line feed comes.
  if (pending_.size() > max_line_) return err(too_long(max_line_));
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  const std::string line(unicode::trim(pending_));
  pending_.clear();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> streamed_content(Dialect dialect, std::string_view line) {
  std::string_view payload = line;
  if (dialect == Dialect::OpenAi) {
    if (payload.starts_with("data:")) payload = unicode::trim(payload.substr(5));
    if (payload == "[DONE]") return std::nullopt;
  }
  Result<Json, JsonFault> parsed = parse_json(payload);
  if (!parsed) return std::nullopt;
  const Json* content = content_of(dialect, parsed.value(), "delta");
  if (content == nullptr || !content->is_string() || content->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return content->get<std::string>();
}

std::string answer_content(Dialect dialect, const Json& reply) {
  const Json* content = content_of(dialect, reply, "message");
  return content != nullptr && content->is_string() ? content->get<std::string>() : std::string();
}

Result<std::vector<std::string>, std::string> StreamReader::piece(std::string_view bytes) {
  auto lines = lines_.push(text_.decode(bytes));
  if (!lines) return err(std::move(lines).error());
  return contents_of(lines.value());
}

Result<std::vector<std::string>, std::string> StreamReader::end() {
  // Bytes the decoder still holds must reach the splitter before its finish() takes the last line.
  auto lines = lines_.push(text_.finish());
  if (!lines) return err(std::move(lines).error());
  if (auto last = lines_.finish()) lines->push_back(std::move(*last));
  return contents_of(lines.value());
}

std::vector<std::string> StreamReader::contents_of(const std::vector<std::string>& lines) const {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (auto content = streamed_content(dialect_, line)) out.push_back(std::move(*content));
  }
  return out;
}

}  // namespace qm_vaviz::ai
