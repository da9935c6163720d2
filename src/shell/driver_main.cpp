// qm-vaviz-call: the real command table without a window. It reads one JSON
// object per line on standard input ({"id": 1, "cmd": "...", "args": {...}} or
// {"deliver": "plorvex-api://..."}) and prints one compact JSON object per line
// for each answer ({"id": 1, "ok": ...} or {"id": 1, "err": "..."}) and for
// each event ({"event": "...", "payload": ...}). Tasks answer in completion order.

#include <glib-unix.h>
#include <glib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.hpp"
#include "platform/json_text.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "commands/command_table.hpp"
#include "core/config.hpp"
#include "shell/deep_links.hpp"
#include "core/events.hpp"
#include "shell/startup.hpp"

namespace qm_vaviz {
namespace {

struct Driver {
  GMainLoop* loop = nullptr;
  Config* config = nullptr;
  commands::Shell* shell = nullptr;
  long pending = 0;
  bool input_ended = false;
  long linger_ms = 0;
};

Driver& driver() {
  static Driver instance;
  return instance;
}

// One output line written from its parts, so that a long answer or payload is never copied into the line.
void print_line(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void finish_when_done() {
  Driver& d = driver();
  if (!d.input_ended || d.pending > 0) return;
  if (d.linger_ms <= 0) {
    // Queued events go out before the loop ends: quitting is queued behind them.
    runtime::post_main([] { g_main_loop_quit(driver().loop); });
    return;
  }
  g_timeout_add(static_cast<guint>(d.linger_ms), +[](gpointer) -> gboolean {
    g_main_loop_quit(driver().loop);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void print_answer(const Json& id, commands::Reply reply) {
  reply = commands::joined(commands::deliverable(std::move(reply)));
  if (reply.ok) {
    print_line({"{\"id\":", json_text(id), ",\"ok\":", reply.text, "}"});
  } else {
    print_line({"{\"id\":", json_text(id), ",\"err\":", json_text(Json(reply.text)), "}"});
  }
}

// A line wraps the arguments in one object, so it may nest one level deeper
// than the arguments themselves.
constexpr int kLineDepth = kMaxJsonDepth + 1;

void serve_line(const std::string& line, long number) {
  Driver& d = driver();
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  const std::string where = "line " + std::to_string(number);
  // The line is read straight into the codec's nodes, the tree the command reads its arguments from.
  Result<codec::Node, JsonFault> parsed = codec::parse_value_text(line, kLineDepth);
  if (!parsed && parsed.error() == JsonFault::TooDeep) {
    print_answer(number, commands::Reply::fail(where + ": " + json_fault_text(JsonFault::TooDeep)));
    return;
  }
  if (!parsed || parsed->kind != codec::Node::Kind::Object) {
    print_answer(number, commands::Reply::fail(where + " is not a JSON object"));
    return;
  }
  codec::Node& input = parsed.value();
  if (const codec::Node* deliver = codec::find_member(input, "deliver");
      deliver != nullptr && deliver->kind == codec::Node::Kind::String) {
    deep_links::on_second_launch({"qm-vaviz-call", deliver->text});
    return;
  }
  const codec::Node* given_id = codec::find_member(input, "id");
  const Json id = given_id != nullptr ? codec::to_value(*given_id) : Json(number);
  codec::Node* cmd = codec::find_member(input, "cmd");
  if (cmd == nullptr || cmd->kind != codec::Node::Kind::String) {
    print_answer(id, commands::Reply::fail(where + " names no command (\"cmd\")"));
    return;
  }
  const std::string name = std::move(cmd->text);
  // The arguments are handed over out of the line's tree, which is not read again.
  codec::Node args;
  args.kind = codec::Node::Kind::Object;
  if (codec::Node* found = codec::find_member(input, "args"); found != nullptr) args = std::move(*found);
  ++d.pending;
  const bool known = commands::dispatch(commands::table(), *d.shell, name, std::move(args), [id](commands::Reply reply) {
    print_answer(id, std::move(reply));
    --driver().pending;
    finish_when_done();
  });
  if (!known) {
    print_answer(id, commands::Reply::fail(commands::not_found_text(name)));
    --d.pending;
  }
}

// A line whose reading fails unexpectedly (an exception before its command
// was handed on) is answered with the internal error under its number.
void handle_line(const std::string& line, long number) {
  try {
    serve_line(line, number);
  } catch (...) {
    print_answer(number, commands::internal_failure(std::current_exception()));
  }
}

// Standard input is read on the main loop when it has bytes, so each line is
// handled there without a hop from another thread. A final line without a
// newline counts as a line.
struct Input {
  std::string pending;   // bytes after the last newline
  std::size_t searched = 0;  // how much of `pending` is known to hold no newline
  long lines = 0;
};

gboolean on_input(gint fd, GIOCondition, gpointer) {
  static Input input;
  char buffer[64 * 1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (got > 0) {
    input.pending.append(buffer, static_cast<std::size_t>(got));
    // Only the bytes just read are searched: a long line costs one pass, not one per read.
    std::size_t start = 0;
    for (std::size_t end = input.pending.find('\n', input.searched); end != std::string::npos;
         end = input.pending.find('\n', start)) {
      handle_line(input.pending.substr(start, end - start), ++input.lines);
      start = end + 1;
    }
    input.pending.erase(0, start);
    input.searched = input.pending.size();
    return G_SOURCE_CONTINUE;
  }
  if (!input.pending.empty()) handle_line(std::exchange(input.pending, {}), ++input.lines);
  driver().input_ended = true;
  finish_when_done();
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace qm_vaviz

int main(int argc, char** argv) {
  using namespace qm_vaviz;
  memory::keep_freed_memory();
  process::raise_descriptor_limit();
  // A closed standard input reads as an empty one, before any other file can take its number.
  if (::fcntl(STDIN_FILENO, F_GETFD) == -1) (void)::open("/dev/null", O_RDONLY);
  Driver& d = driver();
  std::vector<std::string> launch_args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--linger") == 0 && i + 1 < argc) d.linger_ms = std::strtol(argv[++i], nullptr, 10);
  }
  Config config = Config::from_env();
  commands::Shell shell{config};
  d.config = &config;
  d.shell = &shell;
  d.loop = g_main_loop_new(nullptr, FALSE);

  events::set_sink([](const std::string& name, const std::string& payload) {
    print_line({"{\"event\":", json_text(Json(name)), ",\"payload\":", payload, "}"});
  });
  events::set_ready(true);
  startup::run_hook(config, {});

  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL), on_input, nullptr);
  g_main_loop_run(d.loop);
  std::fflush(stdout);
  // Tasks still running hold no answer anyone waits for; end without unwinding them.
  std::_Exit(0);
}
