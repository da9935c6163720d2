// Multipart bodies: the parts of a request as the client's form.

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "http/http_engine.hpp"
#include "platform/unicode.hpp"
#include "core/file_scope.hpp"

namespace qm_vaviz::http_engine {
namespace {

// An absent text and one of nothing but whitespace count alike, so a filename of spaces falls back
// to the path's own name and a content type of spaces is left unset.
bool blank(const std::optional<std::string>& text) { return !text || unicode::trim(*text).empty(); }

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Bytes that may not stand anywhere in a part header: controls but TAB, and DEL.
bool is_control(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative without this cast, compare
  // below 0x20 and be refused as controls.
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && b != '\t') || b == 0x7f;
}

// The character at `at` for a message: 'c', the whole UTF-8 character, or
// U+XXXX for a control.
std::string character_at(std::string_view text, std::size_t at) {
  // `at` must lie inside the text; unexpected() tests for the end before it calls here. The
  // unsigned value also serves as the index into g_utf8_skip.
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x20 || b == 0x7f) {
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", b);
    return code;
  }
  // The lead byte gives the length, for example 2 for 0xC3, and substr stops at the end of the
  // text. A cut or malformed sequence is quoted as its first byte alone, which utf8_lossy makes
  // valid for the message.
  const std::string_view sequence = text.substr(at, g_utf8_skip[b]);
  return "'" + unicode::utf8_lossy(unicode::is_valid_utf8(sequence) ? sequence : text.substr(at, 1)) + "'";
}

// Why a text is not a media type (type "/" subtype, then "; name=value"
// parameters with token or quoted values), or none when it is one.
std::optional<std::string> media_type_problem(std::string_view text) {
  // The lambdas share this cursor by reference. When a step fails it rests on the offending
  // character, so unexpected() can quote it with its zero-based position: "text/pl ain" reads the
  // subtype "pl", skips the space and reports 'a' at position 8 in the parameters.
  std::size_t i = 0;
  auto token = [&] {
    const std::size_t start = i;
    while (i < text.size() && http_client::is_token_char(text[i])) ++i;
    // Zero means that no token starts here, which each caller treats as an error.
    return i - start;
  };
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto unexpected = [&](std::string_view where) {
    if (i >= text.size()) return "the media type ends before its " + std::string(where);
    return "unexpected character " + character_at(text, i) + " at position " + std::to_string(i) + " in the " +
           std::string(where);
  };
  skip_space();
  if (token() == 0) return unexpected("type");
  if (i >= text.size() || text[i] != '/') return "a '/' is missing between the type and the subtype";
  ++i;
  if (token() == 0) return unexpected("subtype");
  while (true) {
    skip_space();
    if (i == text.size()) return std::nullopt;
    if (text[i] != ';') return unexpected("parameters");
    ++i;
    skip_space();
    // A trailing semicolon is accepted, as in "text/plain;", but in "text/plain;;" the second one
    // stands where a parameter name is due and is refused.
    if (i == text.size()) return std::nullopt;
    if (token() == 0) return unexpected("parameter name");
    if (i >= text.size() || text[i] != '=') return unexpected("parameter");
    ++i;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // Stepping over the backslash keeps an escaped quote from ending the value. If the
        // backslash is the last character, the cursor ends up one past the size, which is why the
        // test after the loop uses >= and not ==.
        if (text[i] == '\\') ++i;  // a quoted pair: the next character stands for itself
        if (i < text.size() && is_control(text[i])) return unexpected("quoted parameter value");
        ++i;
      }
      if (i >= text.size()) return std::string("a quoted parameter value is not closed");
      ++i;
    } else if (token() == 0) {
      return unexpected("parameter value");
    }
  }
}

// Cuts at either kind of slash, so both "/tmp/a.txt" and "C:\docs\a.txt" give "a.txt"; a path
// without one is returned whole.
std::string file_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Result<std::string, std::string> read_file_part(const std::string& path) {
  std::error_code ec;
  // Tested first because on some platforms a directory can be opened as a stream. An error from
  // this call is not looked at here: file_size sets `ec` anew and reports a missing or unreachable
  // path.
  if (std::filesystem::is_directory(path, ec)) return err(std::generic_category().message(EISDIR));
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return err(ec.message());
  // Tested before the buffer is allocated; a file of exactly 256 MiB still passes.
  if (size > kMaxFilePart) return err("the file is larger than " + std::to_string(kMaxFilePart >> 20) + " MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(std::generic_category().message(errno));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since it was measured sets both the fail and the end-of-file bits. That is
  // no error: the buffer is cut to the bytes that arrived.
  if (!in && !in.eof()) return err(std::generic_category().message(errno));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

VResult<std::optional<http_client::Form>> build_multipart(const std::vector<FormPart>& parts, bool guarded) {
  http_client::Form form;
  for (const FormPart& part : parts) {
    // Trimming only decides whether the part counts; the name is sent as written. A nameless part
    // is dropped before its file or content type is looked at, so it can't fail the request.
    if (unicode::trim(part.name).empty()) continue;
    http_client::FilePart out{part.name, "", std::nullopt, std::nullopt};
    if (part.kind == "file") {
      const std::string path(unicode::trim(part.file_path.value_or("")));
      if (path.empty()) return err(VavizError::http("form-data part " + in_quotes(part.name) + " has no file attached"));
      if (guarded) {
        // Must stay ahead of read_file_part, so that a refused path is never opened and the
        // message doesn't tell whether the file exists.
        if (auto allowed = FileScope::process().check(path); !allowed) {
          return err(VavizError::http("form-data part " + in_quotes(part.name) + " may not send " + in_quotes(path) +
                                      ": this collection was shared with you, so it may send only files picked in "
                                      "this session"));
        }
      }
      auto bytes = read_file_part(path);
      if (!bytes) {
        return err(VavizError::http("can't read " + in_quotes(path) + " for form-data part " + in_quotes(part.name) + ": " +
                                    bytes.error()));
      }
      out.data = std::move(bytes).value();
      out.filename = blank(part.filename) ? file_name_of(path) : *part.filename;
    } else {
      out.data = part.value.value_or("");
    }
    if (!blank(part.content_type)) {
      if (auto problem = media_type_problem(*part.content_type)) {
        return err(VavizError::http("bad content type " + in_quotes(*part.content_type) + ": " + *problem));
      }
      out.content_type = *part.content_type;
    }
    form.push_back(std::move(out));
  }
  // Every part was nameless, or there were none: the caller gets no form, which differs from an
  // empty one.
  if (form.empty()) return std::optional<http_client::Form>();
  return std::optional<http_client::Form>(std::move(form));
}

}  // namespace qm_vaviz::http_engine
