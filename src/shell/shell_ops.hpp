#pragma once
// The shell's own operations that the page may use besides commands: event
// subscription, files the user picked, the URL opener, the version; the window
// adds the dialogs. Every operation answers exactly once, on the main loop.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/command_table.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::shell_ops {

using Answer = commands::Answer;
using Op = std::function<void(const Json& args, Answer answer)>;
using OpTable = std::unordered_map<std::string, Op>;

// Operations that need no window: event.*, fs.*, opener.openUrl, app.version.
OpTable core_ops();

// Runs the named operation, or answers that it does not exist.
void run(const OpTable& ops, std::string_view name, const Json& args, Answer answer);

// The native rule of the URL opener: https only, no user name or password.
// Answers the address to open, or the refusal text.
Result<std::string, std::string> check_opener_url(std::string_view address);

// Whether any page listener is subscribed to `event`.
bool has_listener(std::string_view event);

// Forgets every subscription: the page that made them is gone.
void drop_listeners();

}  // namespace qm_vaviz::shell_ops
