#pragma once
// The desktop window: a GTK application window whose WebKit view shows the
// embedded page, the asset scheme, the bridge to the page and the native menu.

#include <functional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "shell/shell_ops.hpp"

typedef struct _GtkApplication GtkApplication;

namespace qm_vaviz::window {

struct Hooks {
  // A command from the page; false when the name is unknown.
  std::function<bool(const std::string& name, const Json& args, commands::Answer answer)> invoke;
  shell_ops::OpTable ops;                                  // the shell operations the page may use
  std::function<bool(const std::string& url)> navigation;  // the navigation guard
  std::function<void(const std::string& item_id)> menu;    // a native menu item was chosen
  std::function<void()> window_created;                    // once, after the window "main" exists
};

// Sets up the web context: the asset scheme, the bridge, automation when asked.
void init(GtkApplication* app, Hooks hooks, bool automation);

// Creates the window "main" unless an automation session will ask for it.
void open_main_window();

// Unminimises, shows and focuses the window "main" when it exists.
void raise_main_window();

// Installs the native menu and its accelerators on the application.
void install_menu(GtkApplication* app);

// Adds the dialog operations (message box, open and save dialogs).
void add_dialog_ops(shell_ops::OpTable& ops);

}  // namespace qm_vaviz::window
