#pragma once
// Our window: the window engine set up with the embedded page, the bridge
// host, the navigation guard and the menu bar. Linked into the app only.

#include <functional>

#include "commands/command_table.hpp"

typedef struct _GtkApplication GtkApplication;

namespace qm_vaviz::app_window {

// Once, from the application's start-up. `window_created` runs once the window exists.
void init(GtkApplication* app, commands::Shell& shell, bool automation, std::function<void()> window_created);

}  // namespace qm_vaviz::app_window
