#pragma once
// The command table: one row per command the page may call. A row names the
// command, the decoders of its page arguments in table order, where it runs,
// and the function that serves it. Dispatch decodes every argument before the
// function runs; the first argument that fails is answered as an argument error.

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "core/config.hpp"

namespace qm_vaviz::commands {

enum class Runs {
  Handler,     // answered by the handler itself, on the main thread
  MainThread,  // runs synchronously on the main thread
  Task,        // runs as a task on the shared runtime
};

// What the shell supplies to every command; the page never sends it.
struct Shell {
  Config& config;
};

// One answer: a JSON text on success, an error text on failure.
struct Reply {
  bool ok;
  std::string text;

  static Reply json(const OrderedJson& value) { return {true, json_text(value)}; }
  static Reply null() { return {true, "null"}; }
  static Reply fail(std::string message) { return {false, std::move(message)}; }
};

// Decoded page arguments, by position in the row's decoder list.
class Args {
 public:
  explicit Args(std::vector<std::any> values) : values_(std::move(values)) {}
  template <class T>
  T& at(std::size_t index) {
    return std::any_cast<T&>(values_.at(index));
  }

 private:
  std::vector<std::any> values_;
};

// Reads one argument; `value` is null when the key is absent.
struct ArgDecoder {
  std::string key;
  std::function<Result<std::any, std::string>(const Json* value)> decode;
};

namespace arg {
ArgDecoder string(std::string key);                // std::string
ArgDecoder optional_string(std::string key);       // std::optional<std::string>
ArgDecoder port(std::string key);                  // std::uint16_t
ArgDecoder optional_integer(std::string key);      // std::optional<std::int64_t>
ArgDecoder any_json(std::string key);              // Json

// A record read by its own reader; the reader's message becomes the argument error.
template <class T>
ArgDecoder record(std::string key, std::function<Result<T, std::string>(const Json&)> reader) {
  return {key, [reader](const Json* value) -> Result<std::any, std::string> {
            if (value == nullptr) return err(std::string());
            Result<T, std::string> read = reader(*value);
            if (!read) return err(std::move(read).error());
            return std::any(std::move(read).value());
          }};
}
}  // namespace arg

struct Command {
  std::string name;
  Runs runs;
  std::vector<ArgDecoder> args;
  std::function<Reply(Shell&, Args&)> run;
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> rows);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& rows() const { return rows_; }

 private:
  std::vector<Command> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The application's table: every subsystem's rows, gathered in one place.
const CommandTable& table();

using Answer = std::function<void(Reply)>;

// Handles one call. Returns false for an unknown name (the caller answers with
// not_found_text). Otherwise `answer` is called exactly once on the main loop:
// inline for synchronous commands, later for tasks.
bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, const Json& args, Answer answer);

std::string not_found_text(std::string_view name);
// A reply as it leaves the native side (to the page or the driver's output):
// an error text with every byte that is not UTF-8 replaced by U+FFFD, and a
// result whose text is not UTF-8 turned into an error, never passed on.
Reply deliverable(Reply reply);
// Decodes a row's arguments, or answers the argument error text.
Result<Args, std::string> decode_args(const Command& command, const Json& args);

}  // namespace qm_vaviz::commands
