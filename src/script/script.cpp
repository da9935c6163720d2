/*
 * Turns a script and its context into JavaScript source text, hands that to the engine and
 * describes how the recorded output maps to JSON. run_script writes the context as the binding and
 * passes the script on as it came; second_source builds the wrapper separately. The record tables
 * fix the JSON key names, so "varSets" fills var_sets.
 */
#include "script/script.hpp"

#include "script/engine_host.hpp"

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

void apply_caps(ScriptOutput& output) {
  const auto keep_first = [](auto& list) {
    // The earliest entries survive: a list of 10,001 loses its last one, while a shorter list is
    // left alone.
    if (list.size() > kMaxEntries) list.resize(kMaxEntries);
  };
  keep_first(output.checks);
  keep_first(output.logs);
  keep_first(output.var_sets);
  if (output.request) keep_first(output.request->headers);
}

ScriptOutput failed_with(std::string error) {
  ScriptOutput failed;
  failed.error = std::move(error);
  return failed;
}

std::string context_binding(const Json& context) {
  std::string source = "globalThis.__ctx = ";
  // With replace, invalid UTF-8 in the context becomes U+FFFD; the default handler would throw
  // here.
  source += context.dump(-1, ' ', false, Json::error_handler_t::replace);
  source += ";\n";
  return source;
}

std::string second_source(std::string_view script) {
  std::string source = "try {\n";
  source += script;
  // The leading newline keeps a closing // comment in the script from swallowing the brace. `throw
  // null` records "null", and __finalize still runs after a throw.
  source +=
      "\n} catch (e) { globalThis.__out.error = (e && e.message) ? String(e.message) : String(e); }"
      "\ntry { globalThis.__finalize(); } catch (e) {}";
  return source;
}

ScriptOutput run_script(std::string_view /*phase*/, std::string_view script, Json context,
                        const js::Limits& limits) {
  const std::string binding = context_binding(context);
  // Frees the JSON tree before the run, so only its text stays in memory meanwhile.
  context = Json();  // consumed: the binding holds it now
  return run_in_engine(binding, script, limits);
}

}  // namespace script
}  // namespace qm_vaviz
