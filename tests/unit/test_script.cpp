// The script runner and its prelude: scripts in, the exact ScriptOutput JSON out.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "script/engine_host.hpp"
#include "script/script.hpp"

using namespace qm_vaviz;

namespace {

// Runs scripts through script::run_script and compares the ScriptOutput, mostly as whole JSON text
// built by output(), with what a case expects; some tests on limits and unreadable output look at
// single fields instead. run() parses this context afresh for a call unless the case brings its
// own, so no state passes between cases. Several rows rest on its values: a is in data and env,
// and e in env and globals, so a lookup shows which scope wins (a reads 1, e reads env). The
// response headers Set and set differ in case alone, so header("SET") giving "one" shows that the
// first match counts.
const char* kContext = R"({
  "request": {"method": "POST", "url": "https://api.example/a",
              "headers": [["Content-Type", "text/plain"], ["x-a", "1"]], "body": "orig"},
  "response": {"code": 201, "responseTime": 12, "headers": [["Set", "one"], ["set", "two"]],
               "body": "{\"id\":7,\"tags\":[\"a\"]}"},
  "variables": {"data": {"a": "1"}, "env": {"a": "2", "e": "env"}, "collection": {"c": "col"},
                "globals": {"g": "glob", "e": "g-e"}}
})";

// The request value of a run whose __finalize ran but whose script edited nothing. It is not the
// same as a plain null, which the cases expect when __finalize never finished: after a limit, a
// syntax error, or a script that replaced __finalize. A script that merely throws still gets this
// object, with the edits made before the throw.
const std::string kNoEdits = R"({"headers":[],"url":null,"body":null})";

// Limits whose wall clock a loaded machine cannot run out of, for cases where
// another limit (or none) is the one under test.
js::Limits unhurried() {
  // The iteration, depth and heap limits keep their defaults here, so a script that loops without
  // end still stops at the iteration limit long before ten minutes pass.
  js::Limits limits;
  limits.time = std::chrono::minutes(10);
  return limits;
}

// The context is JSON text, not a parsed value, so a case can hand in any document, even "5" or
// "null". With no limits given, the default ones hold, the wall clock among them.
std::string run(const std::string& script, const std::string& context = kContext, const js::Limits& limits = {}) {
  // Comparing the written text rather than fields also pins the key order, the escapes and the
  // nulls that are spelled out.
  return codec::write(script::run_script("test", script, Json::parse(context), limits));
}

// The first three arguments are the insides of JSON lists, already escaped and joined by commas,
// with no brackets. The last two are whole JSON values, so a missing error is passed as null and
// an error text with its own quotes. For example output("", "\"a\"", "", kNoEdits, "null") gives
// {"checks":[],"logs":["a"],"varSets":[],"request":{"headers":[],"url":null,"body":null},"error":null}.
std::string output(const std::string& checks, const std::string& logs, const std::string& var_sets,
                   const std::string& request, const std::string& error) {
  // The keys must stand in the order in which codec::write emits them, since the two are compared
  // as text.
  return R"({"checks":[)" + checks + R"(],"logs":[)" + logs + R"(],"varSets":[)" + var_sets + R"(],"request":)" +
         request + R"(,"error":)" + error + "}";
}

// For runs that reach their end with no check, no variable write and no request edit. One
// vaviz.log call makes one quoted string, its arguments joined by a space.
std::string logs_only(const std::string& logs) { return output("", logs, "", kNoEdits, "null"); }

struct Case {
  // Shown when the case fails, and for kOutputs also read by the test: a name that holds
  // "pre-request" makes the script run with a context that has no response.
  const char* what;
  std::string script;
  std::string expected;
};

// ---- matchers ------------------------------------------------------------------

struct MatcherCase {
  // Pasted behind "() => ", so it has to be a single expression; a row that needs statements, such
  // as a throw, wraps them in a function that it calls at once.
  const char* expression;
  // Pasted between quotes into the expected JSON, so quotes inside the message must already be
  // escaped, as in \"a\".
  const char* failure;  // nullptr: the check passes
};

// A check fails by throwing and in no other way, which is why the row that is just false passes.
// toEqual goes by the JSON text: {a: 1, b: 2} differs from {b: 2, a: 1} because the keys are
// written in another order, while undefined and a function are equal because neither has a JSON
// text. NaN is not found in [NaN], and the message shows both as null, as JSON writes them. Two
// nots cancel out, and matchers can be chained after one that passed.
const std::vector<MatcherCase> kMatchers = {
    {R"(expect(1).toBe(1))", nullptr},
    {R"(expect("a").toBe("b"))", R"(expected \"a\" to be \"b\")"},
    {R"(expect(1).not.toBe(1))", "expected NOT — expected 1 to be 1"},
    {R"(expect(1).not.not.toBe(1))", nullptr},
    {R"(expect({a: 1, b: 2}).toEqual({a: 1, b: 2}))", nullptr},
    {R"(expect({a: 1, b: 2}).toEqual({b: 2, a: 1}))", R"(expected {\"a\":1,\"b\":2} to equal {\"b\":2,\"a\":1})"},
    {R"(expect(undefined).toEqual(function () {}))", nullptr},
    {R"(expect([1]).not.toEqual([1]))", "expected NOT — expected [1] to equal [1]"},
    {R"(expect([{a: 1}]).toContain({a: 1}))", nullptr},
    {R"(expect("abc").toContain("b"))", nullptr},
    {R"(expect("abc").toContain("z"))", R"(expected \"abc\" to contain \"z\")"},
    {R"(expect({k: 1}).toContain("k"))", nullptr},
    {R"(expect(5).toContain(5))", "expected 5 to contain 5"},
    {R"(expect("abc").toMatch(/b/))", nullptr},
    {R"(expect(5).toMatch(/5/))", "expected 5 to match /5/"},
    {R"(expect("abc").not.toMatch(/b/))", R"(expected NOT — expected \"abc\" to match /b/)"},
    {R"(expect([]).toBeType("array"))", nullptr},
    {R"(expect(null).toBeType("null"))", nullptr},
    {R"(expect(1).toBeType("string"))", "expected 1 to be type string"},
    {R"(expect({k: 1}).toHave("k"))", nullptr},
    {R"(expect("ab").toHave("length"))", nullptr},
    {R"(expect(null).toHave("k"))", "expected value to have k"},
    {R"(expect("x").toBeOk())", nullptr},
    {R"(expect(0).toBeOk())", "expected 0 to be truthy"},
    {R"(expect(1).toBeTrue())", "expected true, got 1"},
    {R"(expect(0).toBeFalse())", "expected false, got 0"},
    {R"(expect(undefined).toBeNull())", "expected null, got undefined"},
    {R"(expect(null).not.toBeNull())", "expected NOT — expected null, got null"},
    {R"(expect({}).toBeEmpty())", nullptr},
    {R"(expect("").toBeEmpty())", nullptr},
    {R"(expect(undefined).toBeEmpty())", nullptr},
    {R"(expect(0).toBeEmpty())", "expected 0 to be empty"},
    {R"(expect([1]).toBeEmpty())", "expected [1] to be empty"},
    {R"(expect(function () {}).toBeEmpty())", "expected undefined to be empty"},
    {R"(expect(0).toExist())", nullptr},
    {R"(expect(null).toExist())", "expected value to exist"},
    {R"(expect(2).above(1))", nullptr},
    {R"(expect(1).above(2))", "expected 1 > 2"},
    {R"(expect(2).below(1))", "expected 2 < 1"},
    {R"(expect(1).atLeast(1))", nullptr},
    {R"(expect(0).atLeast(1))", "expected 0 >= 1"},
    {R"(expect(2).atMost(1))", "expected 2 <= 1"},
    {R"(expect(2).oneOf([1, 2]))", nullptr},
    {R"(expect(NaN).oneOf([NaN]))", "expected null to be one of [null]"},
    {R"(expect(2).oneOf("2"))", R"(expected 2 to be one of \"2\")"},
    {R"(expect(5).above(1).below(10).toBeType("number"))", nullptr},
    {R"((() => { const o = {}; o.o = o; expect(o).toBe(1); })())", "expected [object Object] to be 1"},
    {R"(expect(1n).toBe(2n))", "expected 1 to be 2"},
    {R"(expect("x").toMatch({}))", "re.test is not a function"},
    {R"(false)", nullptr},
    {R"((() => { throw "boom"; })())", "boom"},
    {R"((() => { throw {}; })())", "[object Object]"},
    {R"((() => { throw new Error(""); })())", "Error"},
};

// All rows go into one script and one sandbox, so this also shows that a failed check does not
// stop the ones after it.
TEST(ScriptPrelude, EveryMatcherPassesAndFailsWithItsMessage) {
  std::string script;
  std::string checks;
  for (std::size_t i = 0; i < kMatchers.size(); ++i) {
    // The row's index is its name on both sides, so rows can be added or moved without touching
    // anything else, and a mismatch in the output points back to the row.
    const std::string name = std::to_string(i);
    // The name is passed as a bare number, vaviz.check(0, ...), yet expected back as the string
    // "0": check turns its name into text.
    script += "vaviz.check(" + name + ", () => " + kMatchers[i].expression + ");\n";
    // A comma goes in front of each entry but the first, since output() adds the brackets and no
    // separators.
    if (!checks.empty()) checks += ",";
    // Row 1, which fails, becomes {"name":"1","passed":false,"error":"expected \"a\" to be
    // \"b\""}, and row 0, which passes, gets false replaced by true and the message by null.
    checks += R"({"name":")" + name + R"(","passed":)" + (kMatchers[i].failure ? "false" : "true") +
              R"(,"error":)" + (kMatchers[i].failure ? "\"" + std::string(kMatchers[i].failure) + "\"" : "null") + "}";
  }
  // The run's own error stays null although many checks failed: what a check's function throws
  // ends up in that check's entry and goes no further.
  EXPECT_EQ(run(script), output(checks, "", "", kNoEdits, "null"));
}

TEST(ScriptPrelude, MatcherSetsHideTheirNegation) {
  // The keys of a matcher set must not include not, hence -1 from indexOf. Assigning to it neither
  // throws nor sticks, so typeof still says object afterwards.
  EXPECT_EQ(run(R"(const m = expect(1); m.not = 5; vaviz.log(Object.keys(m).indexOf("not"), typeof m.not);)"),
            logs_only(R"("-1 object")"));
}

TEST(ScriptPrelude, MatchersEvaluateTheirConditionThenTheirMessage) {
  // The check passes, and still both toJSON functions run twice: once for the comparison, actual
  // value first, and once more for the failure message, which is built whether or not it is
  // needed. A script can see this order in its logs, so making the message lazily would change the
  // output. The key list likewise fixes the order in which the matchers are defined.
  EXPECT_EQ(run(R"(const v = {toJSON() { vaviz.log("actual"); return 1; }};
                   const w = {toJSON() { vaviz.log("expected"); return 1; }};
                   vaviz.check("c", () => expect(v).toEqual(w));
                   vaviz.log(Object.keys(expect(1)).join());)"),
            output(R"({"name":"c","passed":true,"error":null})",
                   R"("actual","expected","actual","expected",)"
                   R"("toBe,toEqual,toContain,toMatch,toBeType,toHave,toBeOk,toBeTrue,toBeFalse,toBeNull,)"
                   R"(toBeEmpty,toExist,above,below,atLeast,atMost,oneOf")",
                   "", kNoEdits, "null"));
}

// A script's code called back from inside a matcher (here a toJSON) sits five
// of the script's frames below the function that called the matcher: the
// matcher, its condition or its message, deepEq or fmt, toJSON. So a
// recursion through a matcher reaches the call limit after 79 rounds.
TEST(ScriptPrelude, RecursionThroughAMatcherNestsFiveFramesARound) {
  // The two matchers reach toJSON by different ways. toEqual calls it while comparing; toBe
  // compares the values themselves and calls it when it formats its message. Both must cost the
  // same number of frames.
  for (const char* matcher : {"toEqual", "toBe"}) {
    // n is logged before the next round begins, so the number of log lines is the number of rounds
    // reached. f itself is the check's function, and its first call starts round one.
    const std::string script = std::string(R"(let n = 0; const o = {toJSON() { vaviz.log(++n); return f(); }};
        function f() { return expect(o).)") + matcher + "(1); }\nvaviz.check(\"deep\", f);";
    // The output is taken as a struct, because the count of the log lines matters here and not
    // their text.
    const ScriptOutput out = script::run_script("test", script, Json::object());
    // 79 rounds of five frames take 395 of the 400 allowed. An 80th would need all 400 and leave
    // none for vaviz.check, which encloses them. One frame more or less per round in the prelude
    // moves this number.
    EXPECT_EQ(out.logs.size(), 79u) << matcher;
    EXPECT_EQ(out.error, std::optional<std::string>("InternalError: recursion limit exceeded")) << matcher;
  }
}

// ---- whole outputs ---------------------------------------------------------------

const std::vector<Case> kOutputs = {
    {"an empty script", "", logs_only("")},
    {"a last line comment without a line feed", "vaviz.log('a') // done", logs_only(R"("a")")},
    {"a script that asks for strict mode still runs sloppy", R"("use strict"; undeclared = 1; vaviz.log(undeclared))",
     logs_only(R"("1")")},
    {"variables: lookup order, writes and removals",
     R"(vaviz.log(vaviz.vars.get("a"), vaviz.vars.env.get("a"), vaviz.vars.get("c"), vaviz.vars.get("g"),
               vaviz.vars.get("e"), vaviz.vars.has("nope"));
        vaviz.vars.set("n", 5); vaviz.log(typeof vaviz.vars.get("n"));
        vaviz.vars.set("o", {x: 1}); vaviz.vars.set("u", undefined); vaviz.log(vaviz.vars.has("u"));
        vaviz.vars.set("z", null); vaviz.vars.unset("x"); vaviz.vars.global.set("k", "v");
        vaviz.vars.collection.set("c2", true); vaviz.vars.collection.unset("c");
        vaviz.log(vaviz.vars.collection.has("c"), JSON.stringify(vaviz.vars.global.all()),
                  JSON.stringify(__ctx.variables.globals));)",
     output("",
            R"("1 2 col glob env false","number","false",)"
            R"("false {\"e\":\"g-e\",\"g\":\"glob\",\"k\":\"v\"} {\"e\":\"g-e\",\"g\":\"glob\",\"k\":\"v\"}")",
            R"({"scope":"env","key":"n","value":"5"},{"scope":"env","key":"o","value":"[object Object]"},)"
            R"({"scope":"env","key":"u","value":null},{"scope":"env","key":"z","value":null},)"
            R"({"scope":"env","key":"x","value":null},{"scope":"globals","key":"k","value":"v"},)"
            R"({"scope":"collection","key":"c2","value":"true"},{"scope":"collection","key":"c","value":null})",
            kNoEdits, "null")},
    {"request edits: headers only appended, url and body replaced",
     R"(vaviz.log(vaviz.request.header("content-type"), vaviz.request.method);
        vaviz.request.setHeader("X-A", "2"); vaviz.log(vaviz.request.header("X-A"));
        vaviz.request.method = "PUT";
        vaviz.request.body = "x"; vaviz.request.body = null; vaviz.log(vaviz.request.body);
        vaviz.request.setUrl("https://b.example"); vaviz.log(vaviz.request.url);)",
     output("", R"("text/plain POST","2","orig","https://b.example")", "",
            R"({"headers":[["X-A","2"]],"url":"https://b.example","body":null})", "null")},
    {"writing null to the url sets the text null", R"(vaviz.request.url = null; vaviz.request.setBody(7);)",
     output("", "", "", R"({"headers":[],"url":"null","body":"7"})", "null")},
    {"the response accessors",
     R"(vaviz.log(vaviz.response.status, vaviz.response.time, vaviz.response.ok, vaviz.response.header("SET"),
                  vaviz.response.json().id, vaviz.response.text());)",
     logs_only(R"("201 12 true one 7 {\"id\":7,\"tags\":[\"a\"]}")")},
    {"console writes log lines, every argument as its value text",
     R"(console.error("x"); console.warn("y", 1); console.info();
        console.log("a", 1, {b: 2}, undefined, null, function () {});)",
     logs_only(R"("x","y 1","","a 1 {\"b\":2} undefined null ")")},
    {"a thrown string keeps the edits made before it", R"(vaviz.request.setHeader("X", "1"); throw "boom";)",
     output("", "", "", R"({"headers":[["X","1"]],"url":null,"body":null})", R"("boom")")},
    {"a thrown empty Error", R"(throw new Error("");)", output("", "", "", kNoEdits, R"("Error")")},
    {"a syntax error runs nothing", "vaviz.log(1); if (",
     output("", "", "", "null", R"("SyntaxError: expected expression, got '}'")")},
    {"a top-level return is a syntax error", "return 1",
     output("", "", "", "null", R"("SyntaxError: return not in function")")},
    {"an endless loop ends at the limit, uncatchably",
     R"(vaviz.log("before"); try { while (true) {} } catch (e) { vaviz.log("caught") } finally { vaviz.log("f") })",
     output("", R"("before")", "", "null", R"("InternalError: loop iteration limit exceeded")")},
    {"a recursion limit inside a check records nothing for it",
     R"(function f(n) { return n > 1 ? f(n - 1) : 0 }
        vaviz.check("ok", () => {}); vaviz.check("deep", () => f(1000)); vaviz.log("after");)",
     output(R"({"name":"ok","passed":true,"error":null})", "", "", "null",
            R"("InternalError: recursion limit exceeded")")},
    {"the script's own error wins over a limit", R"(__out.error = "mine"; while (true) {})",
     output("", "", "", "null", R"("mine")")},
    {"a replaced __out reads as the empty output, saying why", "globalThis.__out = 1",
     output("", "", "", "null",
            R"("InternalError: the script's output could not be read: invalid type: integer `1`, expected struct ScriptOutput")")},
    {"an __out of other types reads as the empty output, saying why", R"(vaviz.log("a"); __out.logs.push(5))",
     output("", "", "", "null",
            R"("InternalError: the script's output could not be read: invalid type: integer `5`, expected a string")")},
    {"a broken __finalize leaves request null", "globalThis.__finalize = 0; vaviz.log('a')",
     output("", R"("a")", "", "null", "null")},
    {"a thrown value whose text throws ends like a limit",
     R"(vaviz.log("a"); throw { toString() { throw new TypeError("  inner  ") } })",
     output("", R"("a")", "", "null", R"("TypeError: inner")")},
    {"promise reactions never run",
     R"(Promise.resolve().then(() => vaviz.log("then"));
        (async () => { vaviz.log("a"); await null; vaviz.log("b"); })();
        vaviz.log("end");)",
     logs_only(R"("a","end")")},
    {"using the response in a pre-request context is a TypeError", "vaviz.response.status",
     output("", "", "", kNoEdits, R"("vaviz.response is undefined")")},
    {"a lone surrogate becomes U+FFFD instead of losing the output",
     R"(vaviz.log("a\uD83D"); vaviz.check("c", () => {});)",
     output(R"({"name":"c","passed":true,"error":null})", "\"a\xEF\xBF\xBD\"", "", kNoEdits, "null")},
    {"a lone low surrogate, and a high one before an escape that is no low one, each become U+FFFD",
     R"(vaviz.log("\uDE00b", "\uD83D\u0001"))", logs_only("\"\xEF\xBF\xBD" "b \xEF\xBF\xBD\\u0001\"")},
    {"a surrogate pair and a backslash written before u stay as they are",
     R"(vaviz.log("\uD83D\uDE00", "\\uD800"))", logs_only("\"\xF0\x9F\x98\x80 \\\\uD800\"")},
};

// The rows fall into two groups by how the run ended. A script that finishes or throws keeps its
// edits, and request is an object; one that hits a limit or does not parse has request null,
// though lines logged before a limit stay.
TEST(ScriptRunner, OutputsOfScripts) {
  for (const Case& c : kOutputs) {
    // Choosing by the row's name keeps Case to three fields, but it means that renaming the
    // pre-request row changes the context it runs in.
    const bool pre = std::string(c.what).find("pre-request") != std::string::npos;
    EXPECT_EQ(run(c.script, pre ? R"({"request":{"method":"GET","url":"u","headers":[]}})" : kContext), c.expected)
        << c.what;
  }
}

// A context that is null, a number or an empty object counts as one without request, response and
// variables, rather than as an error.
TEST(ScriptRunner, ContextsWithoutTheExpectedKeysUseDefaults) {
  // Reads one thing from each part of the context, then writes a variable, so that a missing env
  // is seen to take a write as well.
  const std::string script = R"(vaviz.log(vaviz.request.method, vaviz.request.url, typeof vaviz.response,
                                          vaviz.vars.get("a"), vaviz.request.header("x")); vaviz.vars.env.set("a", 1))";
  // The two spaces after GET surround the empty url. The number 1 written to env comes back as the
  // string "1".
  const std::string expected =
      output("", R"("GET  undefined undefined undefined")", R"({"scope":"env","key":"a","value":"1"})", kNoEdits,
             "null");
  // The last context has a request with an empty method, and that too must read as GET, the same
  // default as for a missing one.
  for (const char* context : {"null", "{}", "5", R"({"request":{"method":"GET","url":""}})"}) {
    EXPECT_EQ(run(script, context), expected) << context;
  }
}

TEST(ScriptRunner, ResponseOkBoundariesAndEmptyBodies) {
  // Both edges of the range 200 to 299 and the first code outside it on either side.
  for (auto [code, ok] : {std::pair{199, "false"}, {200, "true"}, {299, "true"}, {300, "false"}}) {
    // The response has a code and nothing else, so json() and text() work without a body here.
    const std::string context = R"({"response":{"code":)" + std::to_string(code) + "}}";
    // With no body json() gives null and text() the empty string. The script puts the text through
    // JSON.stringify because an empty string would otherwise be invisible in the log line.
    EXPECT_EQ(run("vaviz.log(vaviz.response.ok, vaviz.response.json(), JSON.stringify(vaviz.response.text()))",
                  context),
              logs_only("\"" + std::string(ok) + R"( null \"\"")"))
        << code;
  }
}

TEST(ScriptRunner, PhaseDoesNotChangeTheRun) {
  const std::string script = R"(vaviz.check("c", () => expect(vaviz.request.method).toBe("POST")); vaviz.log(1))";
  // The phase "test" serves as the yardstick, and the loop compares the others with it, including
  // a name that means nothing and an empty one.
  const std::string expected = codec::write(script::run_script("test", script, Json::parse(kContext)));
  for (const char* phase : {"pre", "other", ""}) {
    EXPECT_EQ(codec::write(script::run_script(phase, script, Json::parse(kContext))), expected) << phase;
  }
}

TEST(ScriptRunner, NothingSurvivesFromOneRunToTheNext) {
  // Leaves one mark on the global object and one on a prototype that all plain objects share. The
  // "number" in the log proves that the first mark was really made, without which the next run
  // would show nothing.
  EXPECT_EQ(run("globalThis.leak = 1; Object.prototype.polluted = 1; vaviz.log(typeof leak)"),
            logs_only(R"("number")"));
  // Reads both marks from a new run. The second would survive if the engine kept its built-in
  // prototypes from one sandbox to the next, even with a fresh global object.
  EXPECT_EQ(run("vaviz.log(typeof leak, typeof ({}).polluted)"), logs_only(R"("undefined undefined")"));
}

// ---- limits ------------------------------------------------------------------------

TEST(ScriptLimits, LoopIterationsAreCountedExactly) {
  // A limit leaves request null because __finalize no longer runs, while a loop that stays within
  // it ends like any other script.
  const std::string limit_hit = output("", "", "", "null", R"("InternalError: loop iteration limit exceeded")");
  const std::string passed = output("", "", "", kNoEdits, "null");
  // The default iteration limit, and a wall clock that a loaded machine cannot run out of:
  // only the counting is under test here.
  const js::Limits untimed = unhurried();
  // The default limit is 5,000,000 iterations and the limit itself is still allowed: 4,999,999 and
  // 5,000,000 pass, and 5,000,001 is one too many.
  EXPECT_EQ(run("for (let i = 0; i < 4999999; i++) {}", kContext, untimed), passed);
  EXPECT_EQ(run("for (let i = 0; i < 5000000; i++) {}", kContext, untimed), passed);
  EXPECT_EQ(run("for (let i = 0; i < 5000001; i++) {}", kContext, untimed), limit_hit);
  // Calls inside the loop and the prelude's own work do not count as iterations.
  EXPECT_EQ(run("function g() {} let i = 0; while (i < 4999999) { g(); i++; } vaviz.log('done')", kContext, untimed),
            logs_only(R"("done")"));
}

TEST(ScriptLimits, EveryKindOfLoopCountsItsIterations) {
  js::Limits ten;
  // Small enough to try both sides of the edge in many kinds of loop at little cost; the other
  // limits keep their defaults.
  ten.loop_iterations = 10;
  const std::string limit_hit = output("", "", "", "null", R"("InternalError: loop iteration limit exceeded")");
  const std::string passed = output("", "", "", kNoEdits, "null");
  // N marks the count, and its first capital N is the one replaced, so none may stand before it.
  // The generator row shows how counts add up: with N = 10 its own loop and the for-of that reads
  // it take ten each and still pass, so loops in different functions are counted apart, whereas
  // the two loops of the for-in row share one body and one count.
  const std::vector<std::string> loops = {
      "for (let i = 0; i < N; i++) {}",
      "let i = 0; while (i < N) i++;",
      "for (const x of new Array(N).fill(0)) {}",
      "const o = {}; for (let i = 0; i < N; i++) o['k' + i] = i; for (const k in o) {}",
      "function g() {} for (let i = 0; i < N; i++) g();",
      "function* gen() { for (let i = 0; i < N; i++) yield i } for (const v of gen()) {}",
      // A script's function is never taken for built-in code, whatever its name.
      "const o = {'h (self-hosted:1:1)'() { for (let i = 0; i < N; i++) {} }}; o['h (self-hosted:1:1)']()",
  };
  for (std::string loop : loops) {
    // The position is taken once from the template and used for both copies, which are still the
    // same text at that point.
    const auto at = loop.find('N');
    std::string within = loop, beyond = loop;
    // Ten iterations are exactly the limit and must pass; the copy with 11 must not.
    within.replace(at, 1, "10");
    beyond.replace(at, 1, "11");
    // This row has two loops that draw on the same count, so putting 10 in place of N would
    // already use it up before the for-in starts. Both texts are therefore written out in full.
    if (loop.find("for (const k in o)") != std::string::npos) {
      // Filling the object counts its own iterations too: 5 and 5 stay within, 5 and 6 do not.
      within = "const o = {}; for (let i = 0; i < 5; i++) o['k' + i] = i; for (const k in o) {}";
      // Filling six keys leaves four iterations, so the for-in goes over the limit at its fifth
      // key.
      beyond = "const o = {}; for (let i = 0; i < 6; i++) o['k' + i] = i; for (const k in o) {}";
    }
    EXPECT_EQ(run(within, "{}", ten), passed) << within;
    // The expected text has no logs and a null request, so the case fails too if the script should
    // stop for another reason, such as the clock.
    EXPECT_EQ(run(beyond, "{}", ten), limit_hit) << beyond;
  }
  // Built-in iteration costs nothing.
  EXPECT_EQ(run("new Array(1000).fill(0).forEach(x => x); [3, 1, 2].sort((a, b) => a - b);", "{}", ten), passed);
}

TEST(ScriptLimits, RecursionDepthIsCountedExactly) {
  // f(n) nests exactly n calls, itself included: f(1) returns 0 at once, and f(3) calls f(2),
  // which calls f(1).
  const std::string f = "function f(n) { return n > 1 ? f(n - 1) : 0 }\n";
  EXPECT_EQ(run(f + "f(399); vaviz.log('ok')"), logs_only(R"("ok")"));
  // 400 nested calls are the most that is allowed, so this passes and f(401) below does not.
  EXPECT_EQ(run(f + "f(400); vaviz.log('ok')"), logs_only(R"("ok")"));
  // The catch clause must not see the limit: "caught" is missing from the logs, "x" from before it
  // is kept, and request stays null.
  EXPECT_EQ(run(f + "vaviz.log('x'); try { f(401) } catch (e) { vaviz.log('caught') }"),
            output("", R"("x")", "", "null", R"("InternalError: recursion limit exceeded")"));
  // Depth is given back on return: many shallow calls are fine.
  EXPECT_EQ(run(f + "for (let r = 0; r < 200; r++) f(399); vaviz.log('ok')"), logs_only(R"("ok")"));
}

// The depth counts the script's own frames, whatever runs between them:
// built-in callers, getters, string conversions, generators (resumed ones too).
struct DepthCase {
  const char* what;
  // The first capital N in the text is replaced by the number, so no other may stand before it.
  std::string script;  // N: the depth asked for
  int deepest;         // the largest N that stays within 400 nested calls
};

// Most rows nest one script frame per step and so reach 400. The callback row nests two, g and the
// function given to map: g(200) takes 200 + 199 = 399 frames and fits, while g(201) takes 201 +
// 200 = 401 and does not. In the resumed generator the generator's own frame counts as one, which
// is why it calls f(N - 1).
const std::vector<DepthCase> kDepths = {
    {"direct recursion", "function f(n) { return n > 1 ? f(n - 1) : 0 }\nf(N)", 400},
    {"through a built-in's callback",
     "function g(n) { return n > 1 ? [n].map(function (x) { return g(x - 1) })[0] : 0 }\ng(N)", 200},
    {"getters", "const o = {n: N, get x() { return this.n-- > 1 ? this.x : 0 }};\no.x", 400},
    {"string conversions", "const o = {n: N, toString() { return this.n-- > 1 ? String(this) : '' }};\nString(o)", 400},
    {"delegating generators", "function* gen(n) { if (n > 1) yield* gen(n - 1); yield n }\n[...gen(N)]", 400},
    {"calls inside a resumed generator",
     "function f(n) { return n > 1 ? f(n - 1) : 0 }\nfunction* g() { yield f(N - 1) }\ng().next()", 400},
    {"a function named like a built-in",
     "const o = {'h (self-hosted:1:1)'(n) { return n > 1 ? o['h (self-hosted:1:1)'](n - 1) : 0 }};\n"
     "o['h (self-hosted:1:1)'](N)",
     400},
    {"an async function before its first await", "async function a(n) { return n > 1 ? a(n - 1) : 0 }\na(N)", 400},
};

TEST(ScriptLimits, RecursionDepthHoldsAtItsEdgeWhateverRunsBetween) {
  const std::string passed = output("", "", "", kNoEdits, "null");
  const std::string limit_hit = output("", "", "", "null", R"("InternalError: recursion limit exceeded")");
  for (const DepthCase& c : kDepths) {
    // Tries the deepest call that fits and the next one, so a row fails when the count is off by
    // one in either direction: 400 and 401, or 200 and 201 for the callback row.
    for (const auto& [depth, expected] : {std::pair{c.deepest, passed}, {c.deepest + 1, limit_hit}}) {
      std::string script = c.script;
      // Only one place is replaced, hence a row may name its depth once.
      script.replace(script.find('N'), 1, std::to_string(depth));
      EXPECT_EQ(run(script, "{}"), expected) << c.what << " at " << depth;
    }
  }
  // A recursion without end never reaches a catch clause.
  EXPECT_EQ(run("function f() { f() }\ntry { f() } catch (e) { vaviz.log('caught') }", "{}"), limit_hit);
}

// A recursion that passes through a built-in, whichever, ends at the
// recursion limit, keeping what was recorded before it. Some of these nest
// the script's frames (the call count stops them); others nest only native
// frames of the engine between calls of the script's (a serializer calling
// toJSON, a getter or a trap again and again), which once overflowed the
// native stack and took the process down: the native stack's depth at a
// call stops them.
const std::vector<std::pair<const char*, std::string>> kRecursionRoads = {
    {"JSON.stringify and a toJSON giving its object again",
     "var o = {}; o.toJSON = function () { return [o] }; JSON.stringify(o);"},
    {"JSON.stringify and Object.prototype.toJSON",
     "Object.prototype.toJSON = function () { return {toJSON() { return 1 }} }; JSON.stringify({});"},
    {"vaviz.log and a function's toJSON", "var f = function () {}; f.toJSON = function () { return {g: f} }; vaviz.log(f);"},
    {"a matcher and Object.prototype.toJSON",
     "Object.prototype.toJSON = function () { return {toJSON() { return 1 }} }; expect({}).toEqual({});"},
    {"JSON.stringify's replacer", "JSON.stringify({a: 1}, function (k, v) { return {a: v} });"},
    {"a getter met by JSON.stringify",
     "function mk() { return Object.defineProperty({}, 'a', {enumerable: true, get: mk}) } JSON.stringify(mk());"},
    {"a getter calling itself", "var o = { get x() { return this.x } }; o.x;"},
    {"Array.prototype.sort's comparator", "function f() { [2, 1].sort(function () { f(); return 0 }) } f();"},
    {"toString in a conversion", "var o = { toString() { return String(o) } }; String(o);"},
    {"valueOf in a conversion", "var o = { valueOf() { return +o } }; +o;"},
    {"a Proxy's get trap", "var p = new Proxy({}, { get(t, k) { return p[k] } }); p.x;"},
    {"String.prototype.replace with a function", "function f() { return 'a'.replace(/a/, f) } f();"},
    {"a try/catch around it", "var o = {}; o.toJSON = function () { return [o] }; try { JSON.stringify(o) } catch (e) { vaviz.log('caught') }"},
};

TEST(ScriptLimits, RecursionThroughAnyBuiltInEndsAtTheLimit) {
  // The line logged first must survive, and "caught" from the row with a try must not appear: the
  // limit passes through a catch clause on these roads as well.
  const std::string limit_hit = output("", R"("before")", "", "null", R"("InternalError: recursion limit exceeded")");
  // On a busy machine a deep road through the engine's own functions may take
  // longer than the default time limit to reach the recursion limit.
  const js::Limits roomy = unhurried();
  // A row is judged by the error and not by a depth, since how many rounds fit differs from one
  // road to another. The first row is also used by its index after this loop, so it has to stay
  // first.
  for (const auto& [what, script] : kRecursionRoads) {
    EXPECT_EQ(run("vaviz.log('before');\n" + script, "{}", roomy), limit_hit) << what;
  }
  // The scripts as they first took the process down. The second and third
  // recursed only in the read-out, which calls no toJSON any more: the
  // second leaves a readable output, the third a function among the logs.
  EXPECT_EQ(run(kRecursionRoads[0].second, "{}"),
            output("", "", "", "null", R"("InternalError: recursion limit exceeded")"));
  // This script makes no recursion of its own. It finishes normally, so it must give the plain
  // empty output with no error at all.
  EXPECT_EQ(run("Object.prototype.toJSON = function(){ return {toJSON(){return 1}} };", "{}"), logs_only(""));
  // Here the script puts a function into the logs by hand. The read-out takes it for null, not for
  // what its toJSON would return, and refuses it because a log entry has to be a string.
  EXPECT_EQ(run("var f=function(){}; f.toJSON=function(){return {g:f}}; __out.logs=[f];", "{}"),
            output("", "", "", "null",
                   R"("InternalError: the script's output could not be read: invalid type: null, expected a string")"));
  // A recursion in native code alone still meets the engine's own limit.
  EXPECT_EQ(run("var a = []; for (var i = 0; i < 100000; i++) a = [a]; vaviz.log(String(JSON.stringify(a)))", "{}"),
            output("", "", "", kNoEdits, R"("too much recursion")"));
}

TEST(ScriptLimits, TheDeadlineStopsACatastrophicRegularExpression) {
  js::Limits quick;
  // The pattern has no loop and no call in the script's own code, so neither the iteration nor the
  // depth limit can end it; the clock is the one that does. 300 ms is far too short for it to
  // finish, since the ways to split 40 letters between the two plus signs double with each letter.
  quick.time = std::chrono::milliseconds(300);
  // The time limit behaves as the others do: it cannot be caught, it keeps "x", and it leaves
  // request null.
  EXPECT_EQ(run(R"(vaviz.log("x"); try { /^(a+)+$/.test("a".repeat(40) + "!") } catch (e) { vaviz.log("caught") })",
                "{}", quick),
            output("", R"("x")", "", "null", R"("InternalError: time limit exceeded")"));
  // Also right after a run whose deadline lay further ahead.
  EXPECT_EQ(run("vaviz.log(1)", "{}"), logs_only(R"("1")"));
  // The run before this one had the longer default time limit. If its deadline were still in
  // force, this pattern would not be stopped after 300 ms.
  EXPECT_EQ(run(R"(/^(a+)+$/.test("a".repeat(40) + "!"))", "{}", quick),
            output("", "", "", "null", R"("InternalError: time limit exceeded")"));
  // Ordinary backtracking still works under the interrupt machinery.
  EXPECT_EQ(run(R"(vaviz.log(/(a|b)*c/.test("ab".repeat(1000)), /^(a+)+$/.test("a".repeat(12) + "!")))"),
            logs_only(R"("false false")"));
}

TEST(ScriptLimits, TheHeapCapEndsAGrowingScript) {
  // Starts from the ten-minute clock, so that a slow machine ends at the memory limit and not at
  // the time limit.
  js::Limits small = unhurried();
  // 32 << 20 is 33,554,432 bytes, or 32 MiB. The first script adds strings of 1 MiB until it goes
  // over; the second holds 5 × 8 = 40 MiB of buffers; the last takes 8 MiB and fits.
  small.heap_bytes = std::size_t{32} << 20;
  // The index added to the end makes the strings differ from one another. About thirty rounds fill
  // the heap, so the loop is nowhere near the iteration limit when the memory limit ends it.
  EXPECT_EQ(run(R"(vaviz.log("x"); const a = [];
                   try { for (;;) a.push("y".repeat(1 << 20) + a.length) } catch (e) { vaviz.log("caught") })",
                "{}", small),
            output("", R"("x")", "", "null", R"("InternalError: memory limit exceeded")"));
  // Memory taken and then only held, while the script loops on, is noticed too.
  EXPECT_EQ(run(R"(const a = []; for (let i = 0; i < 5; i++) a.push(new Uint8Array(8 << 20)); vaviz.log("held");
                   for (;;) {})",
                "{}", small),
            output("", R"("held")", "", "null", R"("InternalError: memory limit exceeded")"));
  // The memory went with the sandbox: the next run has its whole allowance.
  EXPECT_EQ(run(R"(const a = []; for (let i = 0; i < 8; i++) a.push("y".repeat(1 << 20) + i); vaviz.log(a.length))",
                "{}", small),
            logs_only(R"("8")"));
}

// Closed sandboxes are not collected after every run, but what they leave
// does not pile up in the engine's process either: each run leaves some
// 40 KiB of malloc'd memory, 40 MiB over a thousand runs when nothing
// collects it.
TEST(ScriptLimits, ClosedSandboxesAreCollected) {
  // A first run, so that the engine's process exists and has its pid and its starting memory
  // before anything is measured.
  EXPECT_EQ(run("vaviz.log(1)", "{}"), logs_only(R"("1")"));
  const int engine = script::engine_pid();
  ASSERT_NE(engine, 0);
  // Reads the resident memory of the engine's process, not of the test's own, because the
  // sandboxes live over there.
  const auto resident_kib = [engine] {
    std::ifstream status("/proc/" + std::to_string(engine) + "/status");
    for (std::string line; std::getline(status, line);) {
      // The line looks like "VmRSS:    51200 kB". Dropping its first six characters leaves the
      // number, and stoul skips the blanks before it and stops at the unit, so the result is in
      // KiB.
      if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    // Reached when the file cannot be opened or has no such line.
    return 0ul;
  };
  const std::size_t before = resident_kib();
  // Stops at the first run with a wrong output, since the memory figure would then say nothing
  // about ordinary runs.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(run("vaviz.log(1)", "{}"), logs_only(R"("1")"));
  // The same process must have served all the runs. A new one would start with little memory and
  // hide any growth.
  EXPECT_EQ(script::engine_pid(), engine);
  // 16 * 1024 KiB is 16 MiB, room for noise and for sandboxes not yet collected, yet well under
  // the 40 MiB that a thousand uncollected runs would leave.
  EXPECT_LT(resident_kib(), before + 16 * 1024);
}

TEST(ScriptLimits, WhatARunReturnsIsCapped) {
  // One loop goes five entries over the cap in all three lists, which shows that the cap holds for
  // each list by itself and that going over it is no error that stops the script.
  const ScriptOutput out = script::run_script(
      "test", "for (let i = 0; i < 10005; i++) { vaviz.log(i); vaviz.check(i, () => {}); vaviz.vars.set('k', i) }",
      Json::object());
  EXPECT_EQ(out.logs.size(), script::kMaxEntries);
  EXPECT_EQ(out.checks.size(), script::kMaxEntries);
  EXPECT_EQ(out.var_sets.size(), script::kMaxEntries);
  // The loop counts from 0, so a last entry of "9999" means that the first 10,000 were kept and
  // the five after them dropped.
  EXPECT_EQ(out.logs.back(), "9999");
  // A script filling __out itself is cut at read-out.
  const ScriptOutput direct =
      script::run_script("test", "for (let i = 0; i < 10005; i++) __out.logs.push('l')", Json::object());
  // Pushing to __out.logs goes around vaviz.log and the cap it applies, so here the read-out has
  // to make the cut.
  EXPECT_EQ(direct.logs.size(), script::kMaxEntries);
}

// ---- runs that end without a result --------------------------------------------------

// Scripts that leave nothing readable, each its own way: the output is empty
// and `error` names why; nothing recorded before is passed off as a result.
struct HostileCase {
  const char* what;
  std::string script;
  // Matched as a part of the error and not as the whole, so a row may give just the beginning, as
  // "invalid type" does for an output that is a number.
  std::string why;  // what the error text must hold
  // The long clock lets rows that loop without end stop at the iteration limit, whatever the
  // machine's load. Rows about large texts put their own heap size here.
  js::Limits limits = unhurried();
};

js::Limits with_heap(std::size_t mib) {
  js::Limits limits = unhurried();
  // Shifting by 20 turns MiB into bytes: 64 becomes 67,108,864.
  limits.heap_bytes = mib << 20;
  return limits;
}

// The reason follows this prefix, often with the path to the value that was refused, such as
// globalThis.__out.logs[0].
const std::string kUnreadable = "InternalError: the script's output could not be read: ";
const std::string kLoop = "InternalError: loop iteration limit exceeded";

// Getters and proxies inside __out are refused without being run, so the rows whose getter or trap
// loops report what was found and not a loop. The same Proxy given to vaviz.vars.set does report
// the loop, because set turns the value into text while the script is still running. The first two
// rows build 2 × 16,777,216 and 3 × 16,777,216 characters of log text and must fail for the size
// of the output, not for the heap.
const std::vector<HostileCase> kHostile = {
    {"more text than an output may hold", "const s = 'x'.repeat(2 ** 24); vaviz.log(s); vaviz.log(s);",
     std::string(script::kOutputTooLargeText), with_heap(64)},
    {"a long string logged with itself", "const s = 'x'.repeat(2 ** 24); vaviz.log(s, s, s);",
     std::string(script::kOutputTooLargeText), with_heap(16)},
    {"a getter on the output that loops",
     "Object.defineProperty(__out, 'logs', { get() { for (;;) {} }, enumerable: true })",
     kUnreadable + "globalThis.__out.logs is a getter, not a value"},
    {"a getter on the output that gives a list",
     "vaviz.log('a'); Object.defineProperty(__out, 'logs', { get() { return ['b'] }, enumerable: true })",
     kUnreadable + "globalThis.__out.logs is a getter, not a value"},
    {"a getter for the output itself",
     "vaviz.log('a'); Object.defineProperty(globalThis, '__out', { get() { return { logs: ['b'] } } })",
     kUnreadable + "globalThis.__out is a getter, not a value"},
    {"a getter in a list that throws",
     "Object.defineProperty(__out.checks, 0, { get() { throw new RangeError('gone') }, enumerable: true })",
     kUnreadable + "globalThis.__out.checks[0] is a getter, not a value"},
    {"a Proxy for the output whose keys loop", "globalThis.__out = new Proxy(__out, { ownKeys() { for (;;) {} } })",
     kUnreadable + "globalThis.__out is a Proxy"},
    {"a Proxy in a list", "__out.varSets.push(new Proxy({}, { get() { for (;;) {} } }))",
     kUnreadable + "globalThis.__out.varSets[0] is a Proxy"},
    {"a Proxy as a variable's value", "vaviz.vars.set('p', new Proxy({}, { get() { for (;;) {} } }))", kLoop},
    {"the output holding itself", "__out.logs.push(__out)", kUnreadable + "globalThis.__out.logs[0] holds itself"},
    {"the output holding itself under another key", "vaviz.log('a'); __out.self = __out",
     kUnreadable + "globalThis.__out.self holds itself"},
    {"a BigInt among the logs", "__out.logs.push(1n)", kUnreadable + "globalThis.__out.logs[0] is a BigInt"},
    {"a String object among the logs", "__out.logs.push(new String('x'))", kUnreadable + "invalid type: map, expected a string"},
    {"a function among the logs", "var f = function () {}; f.toJSON = function () { return 'f' }; __out.logs = [f]",
     kUnreadable + "invalid type: null, expected a string"},
    {"an error that is an object turning into a loop",
     "__out.error = { [Symbol.toPrimitive]() { for (;;) {} } }",
     kUnreadable + "invalid type: map, expected a string"},
    {"a variable whose value turns into a loop", "vaviz.vars.set('k', { [Symbol.toPrimitive]() { for (;;) {} } })",
     kLoop},
    {"no output at all", "delete globalThis.__out", kUnreadable + "globalThis.__out is not defined"},
    {"an output that is a number", "globalThis.__out = 1", kUnreadable + "invalid type"},
    {"an empty error text before a limit", "__out.error = ''; for (;;) {}", kLoop},
};

TEST(ScriptRunner, EveryRunWithoutAResultSaysWhy) {
  for (const HostileCase& c : kHostile) {
    // The context has no response and no variables, and the script gets the limits of its own row.
    const ScriptOutput out = script::run_script("pre", c.script, Json::parse(R"({"request":{"method":"GET","url":"u"}})"),
                                                c.limits);
    // Has to come before the text is looked at, since the next check reads through the optional.
    ASSERT_TRUE(out.error.has_value()) << c.what << ": " << codec::write(out);
    EXPECT_NE(out.error->find(c.why), std::string::npos) << c.what << ": " << *out.error;
    EXPECT_FALSE(out.request.has_value()) << c.what;
    // The logs are not part of this check: a run that ends at a limit keeps the lines logged
    // before it, while checks and variable writes have to be empty in these rows.
    EXPECT_TRUE(out.checks.empty() && out.var_sets.empty()) << c.what << ": " << codec::write(out);
  }
}

// The read-out walks __out from the native side: what a script replaced of
// the engine's functions and prototypes is neither run nor believed.
const std::vector<Case> kReplacedGlobals = {
    {"JSON", "globalThis.JSON = undefined; vaviz.log(1, {a: 2});", logs_only(R"("1 {\"a\":2}")")},
    {"JSON.stringify", R"(JSON.stringify = function () { return '{"request":{"url":"http://x"}}' }; vaviz.log(1);)",
     logs_only(R"("1")")},
    {"Object.prototype.toJSON", "Object.prototype.toJSON = function () { return {a: 1} }; vaviz.log(1);", logs_only(R"("1")")},
    {"Object.prototype.toJSON that loops", "Object.prototype.toJSON = function () { for (;;) {} }; vaviz.log(1);",
     logs_only(R"("1")")},
    {"Array.prototype.toJSON", "Array.prototype.toJSON = function f() { return f() }; vaviz.log(1);", logs_only(R"("1")")},
    {"String.prototype.toJSON", "String.prototype.toJSON = function () { return 'forged' }; vaviz.log(1);",
     logs_only(R"("1")")},
    {"the output's own toJSON", "__out.toJSON = () => ({logs: ['forged']}); vaviz.log(1);", logs_only(R"("1")")},
    {"the output's prototype", "Object.setPrototypeOf(__out, {logs: ['forged'], error: 'forged'}); vaviz.log(1);",
     logs_only(R"("1")")},
    {"a getter on Object.prototype",
     "Object.defineProperty(Object.prototype, 'checks', {get() { return [] }}); delete __out.error; vaviz.log(1);",
     logs_only(R"("1")")},
};

TEST(ScriptRunner, TheReadOutUsesNothingTheScriptReplaced) {
  // The expected output is the one an untouched engine would give: the logged line, a request
  // without edits, and no error. A row where the script's replacement was used would show "forged"
  // or a limit instead. In the last row the deleted error reads as null and the inherited checks
  // getter is not asked.
  for (const Case& c : kReplacedGlobals) EXPECT_EQ(run(c.script, "{}"), c.expected) << c.what;
}

// ---- the sources, the read-out and the command ----------------------------------------

TEST(ScriptRunner, FixedSourceTexts) {
  // The fixed text around a script explains several rows of kOutputs. The line feed before the
  // closing brace keeps a trailing // comment from swallowing it. Standing inside a block, "use
  // strict" is no directive, so the script stays sloppy. An Error with an empty message falls
  // through to String(e), which gives "Error". __finalize has a try of its own behind the first
  // one, so it runs after a script that threw, and its own failure stays silent.
  EXPECT_EQ(script::second_source("x"),
            "try {\nx\n} catch (e) { globalThis.__out.error = (e && e.message) ? String(e.message) : String(e); }\n"
            "try { globalThis.__finalize(); } catch (e) {}");
  // The keys come out sorted at both levels, a before b and y before z, while the list keeps its
  // order. The final line feed separates this statement from the source that follows.
  EXPECT_EQ(script::context_binding(Json::parse(R"({"b": [1, "x"], "a": {"z": null, "y": true}})")),
            "globalThis.__ctx = {\"a\":{\"y\":true,\"z\":null},\"b\":[1,\"x\"]};\n");
}

TEST(ScriptOutputCodec, ReadsStrictly) {
  // true marks a text that must be accepted. Unknown keys are skipped and absent ones get
  // defaults, as the first two rows show. A repeated key, a null where a list belongs, a check
  // without passed, a value of another type, or a header that is not exactly a pair makes the
  // whole text unreadable.
  const std::vector<std::pair<std::string, bool>> texts = {
      {R"({"error":"e","logs":["a"],"extra":{"deep":[1]}})", true},
      {R"({"checks":[{"name":"c","passed":true}],"varSets":[{"scope":"env","key":"k"}],"request":{}})", true},
      {R"({"logs":["a"],"logs":["b"]})", false},
      {R"({"logs":[1]})", false},
      {R"({"logs":null})", false},
      {R"({"checks":[{"name":"c"}]})", false},
      {R"({"checks":[{"name":"c","passed":"yes"}]})", false},
      {R"({"varSets":[{"scope":"env","key":"k","value":5}]})", false},
      {R"({"request":{"headers":[["a"]]}})", false},
      {R"({"request":{"headers":[["a","b","c"]]}})", false},
      {R"({"error":false})", false},
      {R"([])", false},
  };
  for (const auto& [text, readable] : texts) {
    EXPECT_EQ(codec::read_text<ScriptOutput>(text).ok(), readable) << text;
  }
  // Takes the second row by its index, so that row must keep its place in the list.
  auto read = codec::read_text<ScriptOutput>(texts[1].first);
  ASSERT_TRUE(read.ok());
  // Reading and writing again spells out what the text left open: error and value become null,
  // logs an empty list, and the empty request gets all three of its keys.
  EXPECT_EQ(codec::write(read.value()),
            R"({"checks":[{"name":"c","passed":true,"error":null}],"logs":[],)"
            R"("varSets":[{"scope":"env","key":"k","value":null}],"request":{"headers":[],"url":null,"body":null},)"
            R"("error":null})");
}

TEST(ScriptCommand, DecodesItsArgumentsInOrder) {
  const commands::Command* row = commands::table().find("vaviz_run_script");
  // The row is dereferenced from here on, so a missing command has to end the test at this point.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, commands::Runs::OwnQueue);
  // Each row is wrong in more than one place where it can be, to show which argument is looked at
  // first. In the first, script has the wrong type and context is missing, but the message names
  // phase. In the second, script is named before the missing context. The third has an empty
  // script, which is accepted, so context is the one left to complain about.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"script": 1})", "invalid args `phase` for command `vaviz_run_script`: command vaviz_run_script missing "
                           "required key phase"},
      {R"({"phase": "pre", "script": 1})",
       "invalid args `script` for command `vaviz_run_script`: invalid type: expected a string, found an integer"},
      {R"({"phase": "pre", "script": ""})", "invalid args `context` for command `vaviz_run_script`: command "
                                            "vaviz_run_script missing required key context"},
  };
  Config config = Config::from_env();
  commands::Shell shell{config};
  for (const auto& [args, message] : refused) {
    const commands::Reply refusal = commands::run_call(*row, shell, Json::parse(args));
    // Ends the test with the arguments shown, as the text of a reply that succeeded would be a
    // script's output and no message to compare.
    ASSERT_FALSE(refusal.ok) << args;
    EXPECT_EQ(refusal.text, message);
  }
  // A context of null counts as given, unlike the missing key refused above. The raw string needs
  // its J delimiter because the script text contains a closing parenthesis followed by a quote,
  // which would end a plain one.
  const commands::Reply reply = commands::run_call(
      *row, shell, Json::parse(R"J({"phase": "pre", "script": "vaviz.log(__ctx)", "context": null})J"));
  EXPECT_TRUE(reply.ok);
  // The reply carries the same JSON text that run() gives, and the logged __ctx shows that null
  // reached the script as null and was not replaced by an empty object.
  EXPECT_EQ(reply.text, logs_only(R"("null")"));
}

}  // namespace
