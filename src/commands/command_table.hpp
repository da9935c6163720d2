#pragma once
// The command table: one row per command the page may call. A row names the
// command, where it runs, the function that serves it and the page arguments
// that function takes, in order. The function receives each argument as the
// type its parameter names (a row whose parameters do not match its function
// does not compile) and answers a VResult; its value goes out through the
// codec, its error as the error's display text. Every argument is decoded
// before the function runs; the first that fails is answered as an argument
// error.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/reply.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::commands {

enum class Runs {
  Handler,     // answered by the handler itself, on the main thread
  MainThread,  // runs synchronously on the main thread
  Task,        // runs as a task on the shared runtime
  Ordered,     // runs as a task, one at a time, in the order the commands were issued
  // Runs as a task once every ordered command issued before it has ended: it
  // reads what they write (the settings), and sees what they saved.
  AfterOrdered,
  OwnQueue,    // runs as a task, one at a time, in the order issued, behind earlier calls of its own row only
};

// What the shell supplies to every command; the page never sends it.
struct Shell {
  Config& config;
  // Above 0: a record answer's string members longer than this as written
  // come lifted out of its text (Reply::lifted), for a host that sends them
  // as plain text; 0: every answer is one JSON text.
  std::size_t lift_longer_than = 0;
};

// One page argument of type T: its key and its decoder. The arguments come as
// the codec's nodes, read from the message's text as a parsed value would
// hold them (codec::parse_value_text). `value` is null when the key is
// absent; an empty error text means "missing required key". The arguments are
// not used again once decoded, so a decoder may take its value apart instead
// of copying it (a whole document arrives this way).
template <class T>
struct Param {
  using Type = T;
  std::string key;
  std::function<Result<T, std::string>(codec::Node* value)> decode;
};

namespace arg {
Param<std::string> string(std::string key);
Param<std::optional<std::string>> optional_string(std::string key);
Param<std::uint16_t> port(std::string key);
Param<std::optional<std::int64_t>> optional_integer(std::string key);
// A boolean that is false when absent or null.
Param<bool> optional_flag(std::string key);
Param<Json> any_json(std::string key);

// A record read by the codec; the codec's message becomes the argument error.
template <class T>
Param<T> record(std::string key) {
  return {std::move(key), [](codec::Node* value) -> Result<T, std::string> {
            if (value == nullptr) return err(std::string());
            return codec::read_taken<T>(*value);
          }};
}
// A list of records, each read by the codec; the first bad one fails the argument.
template <class T>
Param<std::vector<T>> records(std::string key) {
  return {std::move(key), [](codec::Node* value) -> Result<std::vector<T>, std::string> {
            if (value == nullptr) return err(std::string());
            return codec::read_all_taken<T>(*value);
          }};
}
}  // namespace arg

struct Command {
  std::string name;
  Runs runs;
  std::vector<std::string> keys;  // the page argument keys, in order
  // Decodes the arguments, runs the function and answers.
  std::function<Reply(Shell&, codec::Node& args)> call;
};

// "invalid args `key` for command `name`: reason"
std::string argument_error(std::string_view command, const std::string& key, const std::string& reason);

namespace detail {

// A decoded argument that converts only to its own type, so that a function
// whose parameter has another type (even one the value would silently convert
// to) is refused by the compiler.
template <class T>
struct Exact {
  T value;
  template <class U, class = std::enable_if_t<std::is_same_v<U, T>>>
  operator U() && {
    return std::move(value);
  }
};

template <class T>
std::optional<Exact<T>> decode_one(std::string_view command, const Param<T>& param, codec::Node& object,
                                   std::optional<std::string>& failure) {
  if (failure) return std::nullopt;
  Result<T, std::string> decoded = param.decode(codec::find_member(object, param.key));
  if (!decoded) {
    failure = argument_error(command, param.key, decoded.error());
    return std::nullopt;
  }
  return Exact<T>{std::move(decoded).value()};
}

}  // namespace detail

// Whether `serve` takes exactly the decoded types T... after the Shell.
template <class F, class... T>
inline constexpr bool serves_v = std::is_invocable_v<F&, Shell&, detail::Exact<T>&&...>;

// A row: `serve(Shell&, T...)` answers a VResult; each Param<T> reads one argument.
template <class F, class... T>
Command row(std::string name, Runs runs, F serve, Param<T>... params) {
  static_assert(serves_v<F, T...>, "the row's function does not take the types of its arguments, in order");
  std::vector<std::string> keys{params.key...};
  auto call = [name, serve = std::move(serve), params = std::make_tuple(std::move(params)...)](
                  Shell& shell, codec::Node& args) -> Reply {
    codec::Node empty;
    empty.kind = codec::Node::Kind::Object;
    codec::Node& object = args.kind == codec::Node::Kind::Object ? args : empty;
    std::optional<std::string> failure;
    // Braced initialisation decodes left to right: the first failure is the one answered.
    auto decoded = std::apply(
        [&](const Param<T>&... p) {
          return std::tuple<std::optional<detail::Exact<T>>...>{detail::decode_one(name, p, object, failure)...};
        },
        params);
    if (failure) return Reply::fail(std::move(*failure));
    return std::apply(
        [&](std::optional<detail::Exact<T>>&... values) {
          return reply_of(serve(shell, std::move(*values)...), shell.lift_longer_than);
        },
        decoded);
  };
  return Command{std::move(name), runs, std::move(keys), std::move(call)};
}

class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> rows);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& rows() const { return rows_; }

 private:
  // Looked up by the name as it came, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<Command> rows_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// The application's table: every subsystem's rows, gathered in one place.
const CommandTable& table();

using Answer = std::function<void(Reply)>;

// Handles one call. Returns false for an unknown name (the caller answers with
// not_found_text). Otherwise `answer` is called exactly once on the main loop:
// inline for synchronous commands, later for tasks; a command whose code
// throws is answered with internal_failure. Ordered commands run one
// after another in the order of their dispatch, and are answered in that order;
// so do the calls of each OwnQueue row among themselves. The arguments are taken
// whole: the command reads them and may take them apart.
bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, codec::Node args, Answer answer);
// The same for arguments held as a parsed value (a caller inside the program).
bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, Json args, Answer answer);

// Runs one row in the calling thread: the nesting limit, the arguments, the
// function. It never throws: an exception is answered with internal_failure.
Reply run_call(const Command& command, Shell& shell, codec::Node args);
Reply run_call(const Command& command, Shell& shell, Json args);

std::string not_found_text(std::string_view name);
// The answer of a call whose code failed unexpectedly: "internal error: …".
Reply internal_failure(std::exception_ptr failure);
// A reply as it leaves the native side (to the page or the driver's output):
// an error text with every byte that is not UTF-8 replaced by U+FFFD, and a
// result whose text is not UTF-8 turned into an error, never passed on (a
// result the codec's Writer wrote is UTF-8 already and is not looked at again).
Reply deliverable(Reply reply);

}  // namespace qm_vaviz::commands
