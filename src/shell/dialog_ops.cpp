/*
 * Builds the table of dialog operations. Each operation translates loosely typed JSON arguments
 * into a dialog description, shows it through the window's callbacks and turns the outcome into a
 * reply. The work is posted to the main loop, so the answer comes after the operation has
 * returned. Members that are absent or of the wrong type fall back to defaults instead of failing.
 */
#include "shell/dialog_ops.hpp"

#include <memory>
#include <utility>

#include "core/app_info.hpp"
#include "core/file_scope.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz::dialog_ops {
namespace {

using commands::Reply;
using shell_ops::Answer;

// The fallback covers a missing or non-string member only; an empty string that is present is
// returned as it is.
std::string string_member(const Json& args, const char* key, const std::string& fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

std::vector<window::FileFilter> filters_of(const Json& args) {
  std::vector<window::FileFilter> filters;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return filters;
  for (const Json& f : args["filters"]) {
    // An entry that is no object, or has no usable extensions, still yields a filter, with an
    // empty name or an empty list. Only non-string extensions are skipped.
    window::FileFilter filter{string_member(f, "name"), {}};
    if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& ext : f["extensions"]) {
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

window::PathDialog path_dialog(const Json& args, bool save) {
  window::PathDialog dialog;
  // Saving takes precedence: "directory" is ignored when `save` is set, and otherwise must be the
  // boolean true, so the string "true" opens a file dialog.
  const bool folder = !save && args.is_object() && args.contains("directory") && args["directory"].is_boolean() &&
                      args["directory"].get<bool>();
  dialog.kind = save ? window::PathDialog::Kind::Save
                     : (folder ? window::PathDialog::Kind::Folder : window::PathDialog::Kind::Open);
  dialog.title = string_member(args, "title", save ? "Save" : "Open");
  if (save) dialog.suggested_name = string_member(args, "defaultPath");
  if (!folder) dialog.filters = filters_of(args);
  return dialog;
}

// The page may use what the user picked from now on: a folder with all beneath it.
Reply grant(const window::PathDialog& dialog, const std::optional<std::string>& picked) {
  // A cancelled dialog answers null and grants nothing. Otherwise the grant is made before the
  // reply is built, so the path is already usable when the page receives it.
  if (!picked) return Reply::null();
  if (dialog.kind == window::PathDialog::Kind::Folder) {
    FileScope::process().allow_tree(*picked);
  } else {
    FileScope::process().allow_file(*picked);
  }
  return Reply::json(*picked);
}

window::MessageDialog message_dialog(const Json& args) {
  window::MessageDialog dialog;
  const std::string kind = string_member(args, "kind", "info");
  dialog.kind = kind == "warning" ? window::MessageDialog::Kind::Warning
                : kind == "error" ? window::MessageDialog::Kind::Error
                                  : window::MessageDialog::Kind::Info;
  dialog.title = string_member(args, "title", app_info::kProductName);
  dialog.message = string_member(args, "message");
  if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
    for (const Json& b : args["buttons"]) {
      if (b.is_string()) dialog.buttons.push_back(b.get<std::string>());
    }
  }
  // Guarantees at least one button, so index 0 is valid when the chosen index is looked up in this
  // list.
  if (dialog.buttons.empty()) dialog.buttons.push_back("Ok");
  return dialog;
}

// Runs `show` from the main loop and answers with what it returns.
shell_ops::Op later(std::function<Reply(const Json& args)> show) {
  return [show = std::move(show)](const Json& args, Answer answer) {
    // `args` is only a reference here, so it is copied to outlive this call until the main loop
    // runs the task. `show` is copied too, not moved, because the same operation can be called
    // again.
    runtime::post_main([show, args, answer = std::move(answer)] { answer(show(args)); });
  };
}

}  // namespace

shell_ops::OpTable ops(window::Dialogs dialogs) {
  // The operations share ownership of the callbacks, which therefore live as long as any operation
  // or posted task still holds them.
  auto shared = std::make_shared<const window::Dialogs>(std::move(dialogs));
  auto file_dialog = [shared](bool save) {
    return later([shared, save](const Json& args) {
      const window::PathDialog dialog = path_dialog(args, save);
      return grant(dialog, shared->choose_path(dialog));
    });
  };
  return {
      {"dialog.open", file_dialog(false)},
      {"dialog.save", file_dialog(true)},
      {"dialog.message", later([shared](const Json& args) {
         const window::MessageDialog dialog = message_dialog(args);
         const std::optional<std::size_t> chosen = shared->ask(dialog);
         // No choice or an index past the list answers null. With buttons "Yes" and "No", index 1
         // answers "No" and index 2 answers null.
         return chosen && *chosen < dialog.buttons.size() ? Reply::json(dialog.buttons[*chosen]) : Reply::null();
       })},
  };
}

}  // namespace qm_vaviz::dialog_ops
