/*
 * Drives command tables through `dispatch`, the entry that finds a row by name, decodes its
 * arguments, runs its function and hands a `Reply` to a callback. Small tables built here probe
 * decoding, nesting limits, completion order and thrown exceptions, while the program's own
 * `table()` is used for name matching and a few real commands. The tests share one lazily built
 * shell and configuration. An answer may arrive after `dispatch` has returned, so a test pumps the
 * main loop before it looks at the reply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "ai/ai.hpp"
#include "commands/command_table.hpp"
#include "main_loop.hpp"

using namespace qm_vaviz;
using namespace qm_vaviz::commands;

namespace {

// The lookup finds no variable, so the environment of the machine running the tests cannot change
// the base address that `InlineCommands` expects. Being static, the configuration outlives each
// call that returns a reference to it.
Config& test_config() {
  static Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  return config;
}

// Built on first use, which also builds the configuration it takes; two globals in separate files
// would have no such guaranteed order.
Shell& test_shell() {
  static Shell shell{test_config()};
  return shell;
}

// Calls a command with its arguments read from text as a message's are, and
// waits for its answer; "!" marks the not-found path.
Reply call(const CommandTable& t, const std::string& name, const std::string& args_json) {
  std::optional<Reply> reply;
  // Parsed with one level more than the limit, so that arguments nested 128 deep get through here
  // and the refusal comes from `dispatch`, with the command's name in its text. With the plain
  // limit, `value()` would be called on a failed parse instead.
  codec::Node args = codec::parse_value_text(args_json, kMaxJsonDepth + 1).value();
  // False means that no row has this name. The "!" put in front keeps that case apart from a
  // command that was found and answered with an error.
  if (!dispatch(t, test_shell(), name, std::move(args), [&](Reply r) { reply = std::move(r); })) {
    return Reply::fail("!" + not_found_text(name));
  }
  EXPECT_TRUE(pump_until([&] { return reply.has_value(); }));
  // After a timeout the expectation above has already failed; the fallback text lets the caller's
  // comparisons go on instead of reading an empty optional.
  return reply.value_or(Reply::fail("no answer"));
}

// The same with the arguments as a parsed value, as a caller inside the program hands them.
Reply call_with_value(const CommandTable& t, const std::string& name, const std::string& args_json) {
  std::optional<Reply> reply;
  // No depth limit is given to this parse, so on this path too the refusal of deep arguments has
  // to come from `dispatch`.
  if (!dispatch(t, test_shell(), name, Json::parse(args_json), [&](Reply r) { reply = std::move(r); })) {
    return Reply::fail("!" + not_found_text(name));
  }
  EXPECT_TRUE(pump_until([&] { return reply.has_value(); }));
  return reply.value_or(Reply::fail("no answer"));
}

// Echoes its decoded arguments so that a test sees what the decoders made of them.
CommandTable echo_table() {
  // The rows differ in where they run as well as in what they decode, so the decoding cases also
  // pass through three of the `Runs` modes.
  return CommandTable({
      row("strings", Runs::MainThread,
          [](Shell&, const std::string& email, const std::string& password) {
            // Joining both values in parameter order would reveal swapped arguments: `a@b` and
            // `pw` must give `a@b/pw`.
            return VResult<std::string>(email + "/" + password);
          },
          arg::string("email"), arg::string("password")),
      row("optional", Runs::MainThread,
          [](Shell&, std::optional<std::string> type, std::optional<std::int64_t> version) {
            // An absent optional is shown as a null in its own position, so it stays visible which
            // of the two was missing.
            Json both = Json::array();
            both.push_back(type ? Json(*type) : Json(nullptr));
            both.push_back(version ? Json(*version) : Json(nullptr));
            return VResult<Json>(std::move(both));
          },
          arg::optional_string("credentialType"), arg::optional_integer("baseVersion")),
      row("port", Runs::Task, [](Shell&, std::uint16_t port) { return VResult<std::uint16_t>(port); },
          arg::port("port")),
      row("any", Runs::Handler, [](Shell&, Json doc) { return VResult<Json>(std::move(doc)); }, arg::any_json("doc")),
  });
}

// A row's function takes each argument as exactly the type its decoder makes.
using TakesText = VResult<Unit> (*)(Shell&, const std::string&);
using TakesWideInteger = VResult<Unit> (*)(Shell&, std::int64_t);
using TakesTwoTexts = VResult<Unit> (*)(Shell&, std::string, std::string);
// Checked while compiling: the first parameter is the function's type, the rest are what the
// decoders make. A string may be taken by value or by const reference, but a different type or
// number of arguments is rejected.
static_assert(serves_v<TakesText, std::string>);
static_assert(serves_v<TakesTwoTexts, std::string, std::string>);
static_assert(!serves_v<TakesWideInteger, std::uint16_t>, "a port does not silently widen");
static_assert(!serves_v<TakesText, std::optional<std::string>>);
static_assert(!serves_v<TakesTwoTexts, std::string>, "an argument short");
static_assert(!serves_v<TakesText, std::string, std::string>, "an argument too many");

}  // namespace

TEST(CommandTable, DecodesArgumentsOrAnswersTheArgumentError) {
  const CommandTable t = echo_table();
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* text;
  };
  // The first failing argument in the row's order decides the error: `{"password":7}` lacks
  // `email` and has a wrong `password`, yet only `email` is reported. Unknown keys such as `extra`
  // are ignored. An optional may be absent or null with the same result, while `any` accepts a
  // null `doc` but not a missing one. The integer cases sit at the edges: 9223372036854775808 is
  // one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {"strings", R"({"email":"a@b","password":"pw","extra":1})", true, R"("a@b/pw")"},
      {"strings", R"({"email":"a@b"})", false,
       "invalid args `password` for command `strings`: command strings missing required key password"},
      {"strings", R"({"password":7})", false,
       "invalid args `email` for command `strings`: command strings missing required key email"},
      {"strings", R"({"email":7,"password":"x"})", false,
       "invalid args `email` for command `strings`: invalid type: expected a string, found an integer"},
      {"optional", R"({})", true, "[null,null]"},
      {"optional", R"({"credentialType":null,"baseVersion":null})", true, "[null,null]"},
      {"optional", R"({"credentialType":"API_KEY","baseVersion":-9223372036854775808})", true,
       R"(["API_KEY",-9223372036854775808])"},
      {"optional", R"({"credentialType":7})", false,
       "invalid args `credentialType` for command `optional`: invalid type: expected a string or null, found an integer"},
      {"optional", R"({"baseVersion":9223372036854775808})", false,
       "invalid args `baseVersion` for command `optional`: invalid value: 9223372036854775808, expected a 64-bit signed integer"},
      {"optional", R"({"baseVersion":1.5})", false,
       "invalid args `baseVersion` for command `optional`: invalid type: expected an integer or null, found a floating-point number"},
      {"port", R"({"port":0})", true, "0"},
      {"port", R"({"port":65535})", true, "65535"},
      {"port", R"({"port":70000})", false,
       "invalid args `port` for command `port`: invalid value: 70000, expected an integer from 0 to 65535"},
      {"port", R"({"port":-1})", false,
       "invalid args `port` for command `port`: invalid value: -1, expected an integer from 0 to 65535"},
      {"port", R"({"port":"80"})", false,
       "invalid args `port` for command `port`: invalid type: expected an integer from 0 to 65535, found a string"},
      {"any", R"({"doc":null})", true, "null"},
      {"any", R"({})", false, "invalid args `doc` for command `any`: command any missing required key doc"},
  };
  for (const Case& c : cases) {
    // Each case runs with both argument forms, which must give the same outcome and the same text,
    // word for word.
    for (const auto& through : {call, call_with_value}) {
      Reply reply = through(t, c.name, c.args);
      EXPECT_EQ(reply.ok, c.ok) << c.name << " " << c.args;
      EXPECT_EQ(reply.text, c.text) << c.name << " " << c.args;
    }
  }
}

// The argument object may nest 127 levels, however it arrives.
TEST(CommandTable, RefusesArgumentsNestedDeeperThanTheLimit) {
  const CommandTable t = echo_table();
  // For depth 127 this writes 126 opening and 126 closing brackets inside the object, which is
  // itself the remaining level.
  const auto doc_of_depth = [](int depth) {  // the argument object counts as one level
    return R"({"doc":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  for (const auto& through : {call, call_with_value}) {
    EXPECT_TRUE(through(t, "any", doc_of_depth(127)).ok);
    const Reply refused = through(t, "any", doc_of_depth(128));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "invalid args for command `any`: recursion limit exceeded");
    // `port` has no use for `doc` and its own key is missing, yet the depth error is the answer:
    // nesting is checked before any argument is decoded.
    EXPECT_EQ(through(t, "port", doc_of_depth(128)).text, "invalid args for command `port`: recursion limit exceeded");
  }
}

// What leaves the native side is UTF-8: an error text is repaired, a result
// that is not UTF-8 becomes an error instead of a success.
TEST(CommandTable, RepliesAreDeliveredAsUtf8) {
  struct Case {
    Reply in;
    bool ok;
    std::string text;
  };
  // Each of the bytes `\xff` and `\xfe` becomes one U+FFFD, three bytes in UTF-8. The explicit
  // length 3 keeps the NUL inside the string, which would otherwise end at `a`. The reply built by
  // hand skips `reply_with`, so its bad byte reaches `deliverable` inside a success and turns it
  // into an error.
  const Case cases[] = {
      {reply_with(std::string("caf\xC3\xA9")), true, "\"caf\xC3\xA9\""},
      {reply_with(std::string("\xff\xfe.local")), true, "\"\xEF\xBF\xBD\xEF\xBF\xBD.local\""},
      {reply_with(std::string("a\0b", 3)), true, "\"a\\u0000b\""},
      {Reply::fail("blocked host \"\xff\xfe.local\""), false, "blocked host \"\xEF\xBF\xBD\xEF\xBF\xBD.local\""},
      {Reply::fail("plain"), false, "plain"},
      {Reply{true, "\"\xff\"", false, {}}, false, "the answer could not be written: it is not UTF-8 text"},
      {Reply::null(), true, "null"},
  };
  for (const Case& c : cases) {
    const Reply out = deliverable(c.in);
    EXPECT_EQ(out.ok, c.ok) << c.in.text;
    EXPECT_EQ(out.text, c.text) << c.in.text;
  }
}

TEST(CommandTable, NamesMatchExactly) {
  // Differences in case, a trailing space, a mere prefix and the empty name must all miss. The "!"
  // in the expected text is added by `call`, not by the table.
  for (const char* name : {"Vaviz_status", "vaviz_status ", "vaviz_stat", "VAVIZ_STATUS", ""}) {
    Reply reply = call(table(), name, "{}");
    EXPECT_EQ(reply.text, "!command " + std::string(name) + " not found");
  }
}

TEST(CommandTable, TasksAnswerInCompletionOrder) {
  // Atomic because the slow task polls it while the fast command's callback sets it.
  std::atomic<bool> release_slow{false};
  CommandTable t({
      row("slow", Runs::Task,
          [&](Shell&) {
            while (!release_slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return VResult<std::string>("slow");
          }),
      row("fast", Runs::Task, [](Shell&) { return VResult<std::string>("fast"); }),
  });
  std::vector<std::string> order;
  ASSERT_TRUE(dispatch(t, test_shell(), "slow", Json::object(), [&](Reply r) { order.push_back(r.text); }));
  // The slow task can finish only after this callback has recorded the fast answer, so the
  // expected order does not depend on timing. If tasks ran strictly one after another, the slow
  // one would block the fast one and the wait below would fail.
  ASSERT_TRUE(dispatch(t, test_shell(), "fast", Json::object(), [&](Reply r) {
    order.push_back(r.text);
    release_slow = true;
  }));
  ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast")", R"("slow")"}));
}

TEST(CommandTable, InlineCommands) {
  // `api_base` is not an argument of this command, so the status still shows the configured
  // address.
  Reply status = call(table(), "vaviz_status", R"({"api_base":"https://evil.example"})");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.text,
            R"({"name":"qm-vaviz","version":"1.1.6","enabled":true,"signed_in_as":null,)"
            R"("api_base":"https://default.example.com","api_base_locked":false})");

  Reply missing = call(table(), "parse_vault_ref", "{}");
  EXPECT_EQ(missing.text,
            "invalid args `input` for command `parse_vault_ref`: command parse_vault_ref missing required key input");
  // Decoding succeeds here, so the command's own error arrives without the "invalid args" prefix.
  Reply bad = call(table(), "parse_vault_ref", R"({"input":"vault://o/c"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "invalid vault ref: missing #field");

  // The counter is global to the process and other tests may have raised it, so only the increase
  // by one is checked.
  const auto stops_before = ai::CANCEL.load();
  Reply cancel = call(table(), "ai_cancel", "{}");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.text, "null");
  EXPECT_EQ(ai::CANCEL.load(), stops_before + 1);
}

TEST(CommandTable, ACommandWhoseCodeThrowsIsAnsweredWithAnInternalError) {
  // Makes a row function that throws a copy of the given value. The return type must be spelled
  // out because the body never returns one. The 42 stands for a thrown value that is not a
  // `std::exception` and so has no text to pass on.
  auto throws = [](auto failure) { return [failure](Shell&) -> VResult<std::string> { throw failure; }; };
  CommandTable t({
      row("task_runtime_error", Runs::Task, throws(std::runtime_error("the parser gave up"))),
      row("task_bad_alloc", Runs::Task, throws(std::bad_alloc())),
      row("ordered_throws", Runs::Ordered, throws(std::logic_error("a broken rule"))),
      row("ordered_returns", Runs::Ordered, [](Shell&) { return VResult<std::string>("after"); }),
      row("after_ordered_throws", Runs::AfterOrdered, throws(42)),
      row("main_thread_throws", Runs::MainThread, throws(std::bad_alloc())),
      row("handler_throws", Runs::Handler, throws(std::out_of_range("index 7"))),
  });
  // `ordered_returns` is issued after `ordered_throws` and must still answer: an exception in one
  // ordered command does not hold up the next.
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"task_runtime_error", "internal error: the parser gave up"},
      {"task_bad_alloc", "internal error: out of memory"},
      {"ordered_throws", "internal error: a broken rule"},
      {"ordered_returns", R"("after")"},
      {"after_ordered_throws", "internal error: the command failed unexpectedly"},
      {"main_thread_throws", "internal error: out of memory"},
      {"handler_throws", "internal error: index 7"},
  };
  // All issued at once, as the page issues them; each is answered, once.
  std::map<std::string, std::vector<Reply>> answers;
  for (const auto& c : cases) {
    ASSERT_TRUE(dispatch(t, test_shell(), c.command, Json::object(),
                         [&answers, name = std::string(c.command)](Reply r) { answers[name].push_back(std::move(r)); }));
  }
  // The map's size counts commands that have answered at least once, not answers, so it cannot
  // reveal a duplicate; the pause that follows and the check for exactly one answer do that.
  ASSERT_TRUE(pump_until([&] { return answers.size() == std::size(cases); }));
  (void)pump_until([] { return false; }, std::chrono::milliseconds(50));  // time for a second answer, were there one
  for (const auto& c : cases) {
    ASSERT_EQ(answers[c.command].size(), 1u) << c.command;
    const Reply& reply = answers[c.command].front();
    // Success is read off the expected text: a returned string arrives as JSON and begins with a
    // quote, an error text does not.
    EXPECT_EQ(reply.ok, std::string_view(c.answer).front() == '"') << c.command;
    EXPECT_EQ(reply.text, c.answer) << c.command;
  }
}
