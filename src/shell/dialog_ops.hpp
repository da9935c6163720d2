#pragma once
// The dialog operations of the page: `dialog.open`, `dialog.save` and
// `dialog.message`. They read the page's arguments, run the window's dialogs
// from the main loop (a dialog runs a loop of its own, which must not start
// inside the web view's message signal) and grant the file scope of what the
// user picked.

#include "platform/window.hpp"
#include "shell/shell_ops.hpp"

namespace qm_vaviz::dialog_ops {

// The three operations, running the dialogs they are given.
shell_ops::OpTable ops(window::Dialogs dialogs);

}  // namespace qm_vaviz::dialog_ops
