// Start-up of the desktop program.

#include "shell/lib.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/app_info.hpp"
#include "core/config.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"
#include "shell/app_window.hpp"
#include "shell/bridge_host.hpp"
#include "shell/deep_links.hpp"
#include "shell/startup.hpp"

namespace qm_vaviz {
namespace {

struct Program {
  std::optional<Config> config;
  std::optional<commands::Shell> shell;
  std::vector<std::string> launch_args;
  bool automation = false;
  bool hook_done = false;
};

Program& program() {
  static Program instance;
  return instance;
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// The second-launch handler: deliver at most one callback, then raise the window.
void on_second_launch(const std::vector<std::string>& args) {
  deep_links::on_second_launch(args);
  window::raise_main_window();
}

void run_startup_hook() {
  Program& p = program();
  if (p.hook_done) return;
  p.hook_done = true;
  startup::run_hook(*p.config, p.launch_args);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  if (g_application_command_line_get_is_remote(command_line)) {
    on_second_launch(arguments_of(command_line));
  } else {
    window::open_main_window();
  }
  return 0;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  memory::keep_freed_memory();
  process::raise_descriptor_limit();
  Program& p = program();
  p.config.emplace(Config::from_env());
  if (!p.config->enabled()) {
    std::fputs("qm-vaviz is disabled (VAVIZ_ENABLED=false). Exiting.\n", stderr);
    return 0;
  }
  std::fprintf(stderr, "%s\n", startup::build_target_line().c_str());
  p.launch_args.assign(argv, argv + argc);
  p.automation = has_flag(argc, argv, "--automation");
  // The window sends a large answer's long strings as plain text (the bridge host holds them),
  // so a streamed body's preview need not carry the rest of a complete body.
  p.shell.emplace(commands::Shell{*p.config, bridge_host::kLiftBytes, true});

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("qm-vaviz: error while running qm-vaviz: cannot open the display\n", stderr);
    return 1;
  }
  // Single instance with argument forwarding: a later launch hands its
  // arguments to this process and ends with status 0.
  GtkApplication* app = gtk_application_new(app_info::kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // The bridge, dialogs, file access, the URL opener and the navigation guard
  // come with our window; deep links arrive through the start-up hook and
  // second launches.
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer) {
                     app_window::init(GTK_APPLICATION(a), *program().shell, program().automation, run_startup_hook);
                   }),
                   nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}

}  // namespace qm_vaviz
