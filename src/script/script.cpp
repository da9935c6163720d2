#include "script/script.hpp"

#include <memory>

#include "script/prelude.hpp"

namespace qm_vaviz {

namespace codec {

RecordSpec<ScriptCheck> record_table(Tag<ScriptCheck>) {
  return {"ScriptCheck",
          {field::string("name", &ScriptCheck::name),
           field::flag("passed", &ScriptCheck::passed, true),
           field::optional_string("error", &ScriptCheck::error)}};
}

RecordSpec<VarSet> record_table(Tag<VarSet>) {
  return {"VarSet",
          {field::string("scope", &VarSet::scope), field::string("key", &VarSet::key),
           field::optional_string("value", &VarSet::value)}};
}

RecordSpec<RequestEdit> record_table(Tag<RequestEdit>) {
  return {"RequestEdit",
          {field::pairs("headers", &RequestEdit::headers),
           field::optional_string("url", &RequestEdit::url),
           field::optional_string("body", &RequestEdit::body)}};
}

RecordSpec<ScriptOutput> record_table(Tag<ScriptOutput>) {
  return {"ScriptOutput",
          {field::records("checks", &ScriptOutput::checks),
           field::strings("logs", &ScriptOutput::logs),
           field::records("varSets", &ScriptOutput::var_sets),
           field::optional_record("request", &ScriptOutput::request),
           field::optional_string("error", &ScriptOutput::error)}};
}

}  // namespace codec

namespace script {
namespace {

constexpr std::string_view kReadOutExpression = "JSON.stringify(globalThis.__out)";

bool is_surrogate(unsigned code, unsigned low, unsigned high) { return code >= low && code <= high; }

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned code = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    code <<= 4;
    if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return code;
}

// JSON.stringify writes a lone surrogate of a string as a \uXXXX escape, which
// no UTF-8 text can hold: each becomes U+FFFD, so that one cut-off emoji in a
// log line does not make the whole output unreadable. Only the escapes are
// looked at; a text without a lone surrogate comes back as it was.
std::string replace_lone_surrogates(std::string text) {
  std::string out;
  std::size_t kept = 0;  // text before this has been copied to `out`
  for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size(); i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const std::optional<unsigned> code = hex4(text, i + 2);
    const bool high = code && is_surrogate(*code, 0xD800, 0xDBFF);
    const bool low = code && is_surrogate(*code, 0xDC00, 0xDFFF);
    if (high && text.compare(i + 6, 2, "\\u") == 0) {
      const std::optional<unsigned> next = hex4(text, i + 8);
      if (next && is_surrogate(*next, 0xDC00, 0xDFFF)) {
        i += 12;
        continue;
      }
    }
    if (!high && !low) {
      i += 2;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text, kept, i - kept).append("\\ufffd");
    i += 6;
    kept = i;
  }
  if (kept == 0) return text;
  out.append(text, kept, std::string::npos);
  return out;
}

template <class T>
void keep_first(std::vector<T>& list) {
  if (list.size() > kMaxEntries) list.resize(kMaxEntries);
}

void apply_caps(ScriptOutput& output) {
  keep_first(output.checks);
  keep_first(output.logs);
  keep_first(output.var_sets);
  if (output.request) keep_first(output.request->headers);
}

}  // namespace

std::string context_binding(const Json& context) {
  std::string source = "globalThis.__ctx = ";
  source += context.dump(-1, ' ', false, Json::error_handler_t::replace);
  source += ";\n";
  return source;
}

std::string second_source(std::string_view script) {
  std::string source = "try {\n";
  source += script;
  source +=
      "\n} catch (e) { globalThis.__out.error = (e && e.message) ? String(e.message) : String(e); }"
      "\ntry { globalThis.__finalize(); } catch (e) {}";
  return source;
}

namespace {

ScriptOutput failed_with(std::string error) {
  ScriptOutput failed;
  failed.error = std::move(error);
  return failed;
}

// What globalThis.__out holds, or why it gives no output. The read-out runs
// the script's own code wherever the script put some (toJSON, getters,
// proxies), and JSON.stringify makes a whole long string in one step, so its
// limits are looked at in every check.
Result<ScriptOutput, std::string> read_record(js::Sandbox& sandbox) {
  js::Evaluation read = sandbox.evaluate_closely(kReadOutExpression);
  if (!read.completed) return err(std::string(kUnreadableOutputText) + read.error);
  if (!read.string_value) return err(std::string(kUnreadableOutputText) + "globalThis.__out gives no JSON text");
  if (read.string_value->size() > kMaxOutputBytes) return err(std::string(kOutputTooLargeText));
  auto output = codec::read_text<ScriptOutput>(replace_lone_surrogates(std::move(*read.string_value)));
  if (!output) return err(std::string(kUnreadableOutputText) + output.error());
  apply_caps(output.value());
  return std::move(output).value();
}

}  // namespace

ScriptOutput read_out(js::Sandbox& sandbox) {
  auto output = read_record(sandbox);
  if (!output) return failed_with(std::move(output).error());
  return std::move(output).value();
}

ScriptOutput run_script(std::string_view /*phase*/, std::string_view script, Json context,
                        const js::Limits& limits) {
  auto opened = js::Sandbox::open(limits);
  if (!opened) return failed_with("internal: " + opened.error());
  std::unique_ptr<js::Sandbox> sandbox = std::move(opened).value();
  const std::string binding = context_binding(context);
  context = Json();  // consumed: the sandbox holds its own copy now
  // The first source: the binding, then the prelude on the line after it,
  // both parsed afresh into this run's fresh global.
  if (!sandbox->evaluate(binding, js::FixedScript{prelude_text(), 2}).completed) {
    return failed_with(std::string(kPreludeFailedText));
  }
  js::Evaluation ran = sandbox->evaluate(second_source(script));
  auto output = read_record(*sandbox);
  // A run that ended in an error says so, whatever the read-out gave: the
  // script's own error text wins unless it is empty, which says nothing.
  if (!output) return failed_with(ran.completed ? std::move(output).error() : std::move(ran.error));
  if (!ran.completed && (!output->error || output->error->empty())) output->error = std::move(ran.error);
  return std::move(output).value();
}

}  // namespace script
}  // namespace qm_vaviz
