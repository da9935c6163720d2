#include "commands/command_table.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <optional>

#include "platform/json_codec.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::commands {
namespace {

using codec::Node;

std::string expected(const char* wanted, const Node& value) {
  std::string text = "invalid type: expected ";
  text += wanted;
  text += ", found ";
  text += codec::kind_name(value);
  return text;
}

bool is_null(const Node* value) { return value == nullptr || value->kind == Node::Kind::Null; }

const std::string kMissing;  // the decoders' marker for an absent required key

}  // namespace

std::string argument_error(std::string_view command, const std::string& key, const std::string& reason) {
  const std::string name(command);
  const std::string why = reason.empty() ? "command " + name + " missing required key " + key : reason;
  return "invalid args `" + key + "` for command `" + name + "`: " + why;
}

namespace arg {

Param<std::string> string(std::string key) {
  return {std::move(key), [](Node* value) -> Result<std::string, std::string> {
            if (value == nullptr) return err(kMissing);
            if (value->kind != Node::Kind::String) return err(expected("a string", *value));
            return std::move(value->text);
          }};
}

Param<std::optional<std::string>> optional_string(std::string key) {
  return {std::move(key), [](Node* value) -> Result<std::optional<std::string>, std::string> {
            if (is_null(value)) return std::optional<std::string>();
            if (value->kind != Node::Kind::String) return err(expected("a string or null", *value));
            return std::optional<std::string>(std::move(value->text));
          }};
}

Param<bool> optional_flag(std::string key) {
  return {std::move(key), [](Node* value) -> Result<bool, std::string> {
            if (is_null(value)) return false;
            if (value->kind != Node::Kind::Bool) return err(expected("a boolean or null", *value));
            return value->boolean;
          }};
}

Param<std::uint16_t> port(std::string key) {
  return {std::move(key), [](Node* value) -> Result<std::uint16_t, std::string> {
            if (value == nullptr) return err(kMissing);
            if (value->kind == Node::Kind::Uint && value->unsigned_integer <= 65535) {
              return static_cast<std::uint16_t>(value->unsigned_integer);
            }
            if (value->kind == Node::Kind::Int && value->integer >= 0 && value->integer <= 65535) {
              return static_cast<std::uint16_t>(value->integer);
            }
            if (value->kind == Node::Kind::Uint) {
              return err("invalid value: " + std::to_string(value->unsigned_integer) + ", expected an integer from 0 to 65535");
            }
            if (value->kind == Node::Kind::Int) {
              return err("invalid value: " + std::to_string(value->integer) + ", expected an integer from 0 to 65535");
            }
            return err(expected("an integer from 0 to 65535", *value));
          }};
}

Param<std::optional<std::int64_t>> optional_integer(std::string key) {
  return {std::move(key), [](Node* value) -> Result<std::optional<std::int64_t>, std::string> {
            if (is_null(value)) return std::optional<std::int64_t>();
            if (value->kind == Node::Kind::Uint) {
              if (value->unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return err("invalid value: " + std::to_string(value->unsigned_integer) + ", expected a 64-bit signed integer");
              }
              return std::optional<std::int64_t>(static_cast<std::int64_t>(value->unsigned_integer));
            }
            if (value->kind == Node::Kind::Int) return std::optional<std::int64_t>(value->integer);
            return err(expected("an integer or null", *value));
          }};
}

// A value of any shape, for a command that reads it as a parsed value.
Param<Json> any_json(std::string key) {
  return {std::move(key), [](Node* value) -> Result<Json, std::string> {
            if (value == nullptr) return err(kMissing);
            return codec::to_value(std::move(*value));
          }};
}

}  // namespace arg

CommandTable::CommandTable(std::vector<Command> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

Reply deliverable(Reply reply) {
  if (reply.from_writer || unicode::is_valid_utf8(reply.text)) return reply;
  if (reply.ok) return Reply::fail("the answer could not be written: it is not UTF-8 text");
  return Reply::fail(unicode::utf8_lossy(reply.text));
}

namespace {

std::string too_deep_text(const Command& command) {
  return "invalid args for command `" + command.name + "`: recursion limit exceeded";
}

}  // namespace

Reply internal_failure(std::exception_ptr failure) { return Reply::fail(internal_error(std::move(failure)).display()); }

Reply run_call(const Command& command, Shell& shell, Node args) {
  try {
    // The argument object is read under the same nesting limit as a stored file.
    if (codec::depth_of(args) > codec::kMaxDepth) return Reply::fail(too_deep_text(command));
    return command.call(shell, args);
  } catch (...) {
    return internal_failure(std::current_exception());
  }
}

Reply run_call(const Command& command, Shell& shell, Json args) {
  try {
    // Measured before it is turned into nodes, which would follow all of its nesting.
    if (codec::depth_of(args) > codec::kMaxDepth) return Reply::fail(too_deep_text(command));
    return run_call(command, shell, codec::from_value(std::move(args)));
  } catch (...) {
    return internal_failure(std::current_exception());
  }
}

namespace {

bool on_main_thread(Runs runs) { return runs == Runs::Handler || runs == Runs::MainThread; }

// The window shares the main thread: a command there waits for the secret
// store (or anything else that counts runtime::call_deadline) this long at most.
constexpr std::chrono::milliseconds kMainThreadPatience{250};

class MainThreadPatience {
 public:
  MainThreadPatience() : previous_(runtime::call_deadline()) {
    const auto by = std::chrono::steady_clock::now() + kMainThreadPatience;
    if (!previous_ || by < *previous_) runtime::call_deadline() = by;
  }
  ~MainThreadPatience() { runtime::call_deadline() = previous_; }
  MainThreadPatience(const MainThreadPatience&) = delete;
  MainThreadPatience& operator=(const MainThreadPatience&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

runtime::Sequence& ordered_commands() {
  static runtime::Sequence& ordered = *new runtime::Sequence;  // never destroyed: its tasks are never joined
  return ordered;
}

// The queue of an OwnQueue row, made on its first call; kept for the program.
runtime::Sequence& own_queue(const Command& command) {
  static std::mutex mutex;
  static auto& queues = *new std::unordered_map<const Command*, runtime::Sequence>;
  std::lock_guard lock(mutex);
  return queues[&command];
}

// A task's answer, posted to the main loop once: by the task, or, when the
// task ends by an exception before it could post, as the internal failure.
class PostedAnswer : public std::enable_shared_from_this<PostedAnswer> {
 public:
  explicit PostedAnswer(Answer answer) : answer_(std::move(answer)) {}

  void post(Reply reply) {
    if (posted_) return;
    runtime::post_main([self = shared_from_this(), reply = std::move(reply)]() mutable { self->answer_(std::move(reply)); });
    posted_ = true;
  }
  void post_failure(std::exception_ptr failure) { post(internal_failure(std::move(failure))); }
  // On the main thread, when the task could not even be started.
  void answer_now(Reply reply) {
    if (!std::exchange(posted_, true)) answer_(std::move(reply));
  }

 private:
  Answer answer_;
  bool posted_ = false;  // touched by the task alone, or by the main thread before the task exists
};

// Runs `produce` off the main thread and posts its reply: as a task of its
// own, behind every ordered command dispatched before it, after them, or
// behind the earlier calls of its own row.
void run_off_main(const Command& command, std::function<Reply()> produce, Answer answer) {
  const Runs runs = command.runs;
  auto posted = std::make_shared<PostedAnswer>(std::move(answer));
  runtime::Job job = [posted, produce = std::move(produce)] { posted->post(produce()); };
  runtime::Failed failed = [posted](std::exception_ptr failure) { posted->post_failure(std::move(failure)); };
  try {
    if (runs == Runs::Ordered) {
      ordered_commands().spawn(std::move(job), std::move(failed));
    } else if (runs == Runs::AfterOrdered) {
      ordered_commands().after(std::move(job), std::move(failed));
    } else if (runs == Runs::OwnQueue) {
      own_queue(command).spawn(std::move(job), std::move(failed));
    } else {
      runtime::spawn(std::move(job), std::move(failed));
    }
  } catch (...) {
    posted->answer_now(internal_failure(std::current_exception()));
  }
}

}  // namespace

bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, Node args, Answer answer) {
  const Command* command = table.find(name);
  if (command == nullptr) return false;
  if (on_main_thread(command->runs)) {
    Reply reply = [&] {
      const MainThreadPatience patience;
      return run_call(*command, shell, std::move(args));
    }();
    answer(std::move(reply));
    return true;
  }
  try {
    auto held = std::make_shared<Node>(std::move(args));
    run_off_main(
        *command, [command, &shell, held] { return run_call(*command, shell, std::move(*held)); },
        std::move(answer));
  } catch (...) {
    // Nothing could be made for the task; the answer was not handed on (run_off_main answers what it took).
    if (answer) answer(internal_failure(std::current_exception()));
  }
  return true;
}

bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, Json args, Answer answer) {
  if (codec::depth_of(args) > codec::kMaxDepth) {
    // Too deep to be turned into nodes; answered as run_call answers it, a task's answer later
    // (an ordered command's in its turn).
    const Command* command = table.find(name);
    if (command == nullptr) return false;
    Reply refused = Reply::fail(too_deep_text(*command));
    if (on_main_thread(command->runs)) {
      answer(std::move(refused));
    } else {
      run_off_main(*command, [refused = std::move(refused)] { return refused; }, std::move(answer));
    }
    return true;
  }
  return dispatch(table, shell, name, codec::from_value(std::move(args)), std::move(answer));
}

}  // namespace qm_vaviz::commands
