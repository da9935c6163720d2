#include "shell/app_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/app_context.hpp"
#include "core/app_info.hpp"
#include "core/events.hpp"
#include "platform/window.hpp"
#include "shell/bridge_host.hpp"
#include "shell/dialog_ops.hpp"
#include "shell/nav_guard.hpp"
#include "shell/page_assets.hpp"

namespace qm_vaviz::app_window {
namespace {

using window::MenuAction;

std::unique_ptr<bridge_host::Host>& host() {
  static std::unique_ptr<bridge_host::Host> instance;
  return instance;
}

void on_menu(const std::string& item) {
  if (item == "about") events::emit("open-about", "null");
  if (item == "settings") events::emit("open-settings", "null");
  if (item == "palette") events::emit("open-palette", "null");
}

// While the page listens to this event (it has unsaved edits), a quit or a
// window close goes to the page, which asks the user and ends the app itself
// through `app.quit`; otherwise the app ends at once.
constexpr const char* kQuitEvent = "quit-requested";

bool on_quit_requested() {
  if (!host() || !host()->page_listens(kQuitEvent)) return true;
  events::emit(kQuitEvent, "null");
  return false;
}

shell_ops::OpTable quit_ops() {
  return {{"app.quit", [](const Json&, shell_ops::Answer answer) {
             answer(commands::Reply::null());
             window::quit();
           }}};
}

std::vector<window::Menu> menu_bar() {
  return {
      {app_info::kProductName,
       {{{"about", "About Plorvex API", {}, MenuAction::Hook}},
        // Ctrl+K (with Shift too) as the window's accelerator reaches the palette wherever the
        // keyboard is, also inside a response preview's frame, whose keys the page never hears.
        {{"settings", "Settings\u2026", {"<Primary>comma"}, MenuAction::Hook},
         {"palette", "Open command palette", {"<Primary>k", "<Primary><Shift>k"}, MenuAction::Hook}},
        {{"quit", "Quit", {"<Primary>q"}, MenuAction::Quit}}}},
      {"Edit",
       {{{"undo", "Undo", {"<Primary>z"}, MenuAction::Undo}, {"redo", "Redo", {"<Primary><Shift>z"}, MenuAction::Redo}},
        {{"cut", "Cut", {"<Primary>x"}, MenuAction::Cut},
         {"copy", "Copy", {"<Primary>c"}, MenuAction::Copy},
         {"paste", "Paste", {"<Primary>v"}, MenuAction::Paste},
         {"select-all", "Select All", {"<Primary>a"}, MenuAction::SelectAll}}}},
  };
}

// The page's process may take a quarter of the machine's memory, between 1 and
// 3 GiB: far above what a day's work needs (some 400 MiB), far below what would
// starve the desktop when an answer makes it grow without end.
unsigned page_memory_limit_mb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 3072;
  const std::uint64_t quarter = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4 / (1024 * 1024);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(quarter, 1024, 3072));
}

window::Setup setup(bool automation) {
  const auto& spec = app_context::kMainWindow;
  window::Setup s;
  s.asset_scheme = app_info::kAssetScheme;
  s.start_url = std::string(app_info::kPageOrigin) + spec.page;
  s.title = spec.title;
  s.role = spec.label;
  s.width = spec.width;
  s.height = spec.height;
  s.page_memory_limit_mb = page_memory_limit_mb();
  s.icon_png = page_assets::bundled(app_context::kWindowIconResource).value_or("");
  s.automation = automation;
  s.automation_name = app_info::kPackageName;
  std::sscanf(app_info::kVersion, "%d.%d.%d", &s.automation_version[0], &s.automation_version[1],
              &s.automation_version[2]);
  return s;
}

}  // namespace

void init(GtkApplication* app, commands::Shell& shell, bool automation, std::function<void()> window_created) {
  shell_ops::OpTable ops = shell_ops::core_ops();
  ops.merge(dialog_ops::ops({window::choose_path, window::ask}));
  ops.merge(quit_ops());
  host() = std::make_unique<bridge_host::Host>(shell, std::move(ops), bridge_host::View{window::shown_uri, window::call_function_then});

  window::Setup s = setup(automation);
  host()->prepare(s, page_assets::bundled(app_context::kBridgeScriptResource).value_or(""),
                  page_assets::bundled(app_context::kBridgeRelayResource).value_or(""));
  window::Hooks hooks;
  hooks.message = [](const window::Message& message, window::Reply reply) { host()->on_message(message, std::move(reply)); };
  hooks.navigation = [](const std::string& url) { return nav_guard::check_navigation(url); };
  hooks.navigation_refused = [](const std::string& url) { nav_guard::report_refused_navigation(url); };
  hooks.download_refused = [](const std::string& url) { nav_guard::report_refused_download(url); };
  hooks.file_chooser_refused = [] { std::fprintf(stderr, "qm-vaviz: refused a file chooser the page did not ask for\n"); };
  hooks.load_started = [] { host()->on_load_started(); };
  hooks.asset = page_assets::serve;
  hooks.menu = on_menu;
  hooks.window_created = std::move(window_created);
  hooks.quit_requested = on_quit_requested;
  window::init(app, std::move(s), std::move(hooks));
  window::install_menu(app, menu_bar());
}

}  // namespace qm_vaviz::app_window
