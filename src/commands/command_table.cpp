#include "commands/command_table.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/json_codec.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::commands {
namespace {

std::string expected(const char* wanted, const Json& value) {
  std::string text = "invalid type: expected ";
  text += wanted;
  text += ", found ";
  text += json_kind_name(value);
  return text;
}

const std::string kMissing;  // the decoders' marker for an absent required key

}  // namespace

std::string argument_error(std::string_view command, const std::string& key, const std::string& reason) {
  const std::string name(command);
  const std::string why = reason.empty() ? "command " + name + " missing required key " + key : reason;
  return "invalid args `" + key + "` for command `" + name + "`: " + why;
}

namespace arg {

Param<std::string> string(std::string key) {
  return {std::move(key), [](const Json* value) -> Result<std::string, std::string> {
            if (value == nullptr) return err(kMissing);
            if (!value->is_string()) return err(expected("a string", *value));
            return value->get<std::string>();
          }};
}

Param<std::optional<std::string>> optional_string(std::string key) {
  return {std::move(key), [](const Json* value) -> Result<std::optional<std::string>, std::string> {
            if (value == nullptr || value->is_null()) return std::optional<std::string>();
            if (!value->is_string()) return err(expected("a string or null", *value));
            return std::optional<std::string>(value->get<std::string>());
          }};
}

Param<bool> optional_flag(std::string key) {
  return {std::move(key), [](const Json* value) -> Result<bool, std::string> {
            if (value == nullptr || value->is_null()) return false;
            if (!value->is_boolean()) return err(expected("a boolean or null", *value));
            return value->get<bool>();
          }};
}

Param<std::uint16_t> port(std::string key) {
  return {std::move(key), [](const Json* value) -> Result<std::uint16_t, std::string> {
            if (value == nullptr) return err(kMissing);
            if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535) {
              return static_cast<std::uint16_t>(value->get<std::uint64_t>());
            }
            if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
                value->get<std::int64_t>() <= 65535) {
              return static_cast<std::uint16_t>(value->get<std::int64_t>());
            }
            if (value->is_number_integer()) {
              return err("invalid value: " + value->dump() + ", expected an integer from 0 to 65535");
            }
            return err(expected("an integer from 0 to 65535", *value));
          }};
}

Param<std::optional<std::int64_t>> optional_integer(std::string key) {
  return {std::move(key), [](const Json* value) -> Result<std::optional<std::int64_t>, std::string> {
            if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
            if (value->is_number_unsigned()) {
              if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return err("invalid value: " + value->dump() + ", expected a 64-bit signed integer");
              }
              return std::optional<std::int64_t>(static_cast<std::int64_t>(value->get<std::uint64_t>()));
            }
            if (value->is_number_integer()) return std::optional<std::int64_t>(value->get<std::int64_t>());
            return err(expected("an integer or null", *value));
          }};
}

Param<Json> any_json(std::string key) {
  return {std::move(key), [](Json* value) -> Result<Json, std::string> {
            if (value == nullptr) return err(kMissing);
            return std::move(*value);
          }};
}

}  // namespace arg

CommandTable::CommandTable(std::vector<Command> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &rows_[it->second];
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

Reply deliverable(Reply reply) {
  if (reply.from_writer || unicode::is_valid_utf8(reply.text)) return reply;
  if (reply.ok) return Reply::fail("the answer could not be written: it is not UTF-8 text");
  return Reply::fail(unicode::utf8_lossy(reply.text));
}

Reply run_call(const Command& command, Shell& shell, Json args) {
  // The argument object is read under the same nesting limit as a stored file.
  if (codec::depth_of(args) > codec::kMaxDepth) {
    return Reply::fail("invalid args for command `" + command.name + "`: recursion limit exceeded");
  }
  return command.call(shell, args);
}

bool dispatch(const CommandTable& table, Shell& shell, std::string_view name, Json args, Answer answer) {
  const Command* command = table.find(name);
  if (command == nullptr) return false;
  if (command->runs != Runs::Task) {
    answer(run_call(*command, shell, std::move(args)));
    return true;
  }
  runtime::spawn([command, &shell, args = std::move(args), answer = std::move(answer)]() mutable {
    Reply reply = run_call(*command, shell, std::move(args));
    runtime::post_main([answer = std::move(answer), reply = std::move(reply)]() mutable { answer(std::move(reply)); });
  });
  return true;
}

}  // namespace qm_vaviz::commands
