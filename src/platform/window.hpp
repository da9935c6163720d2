#pragma once
// The window engine: one GTK application window whose WebKit view shows a
// page served from an asset scheme. It knows nothing of what the page is for:
// the caller describes the window, hands it the scripts to inject, the bytes
// to serve and the menu, and answers the page's messages through the hooks.
// Everything runs on the GTK main loop.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace qm_vaviz::window {

// A script injected into the top frame at document start, in the page's own
// world (`world` empty) or in a script world of that name.
struct UserScript {
  std::string source;
  std::string world;
};

// One request to the asset scheme and what answers it.
struct AssetRequest {
  std::string uri;
  std::string path;
};
struct Asset {
  std::string bytes;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // sent besides Content-Type
};

// What the engine is told before it starts.
struct Setup {
  std::string asset_scheme;  // registered as secure and CORS-enabled
  // Loaded when the window opens; loaded again, with the query "ended=memory"
  // or "ended=crash", after the page's process ended under it.
  std::string start_url;
  std::string title;
  std::string role;
  int width = 0;
  int height = 0;
  std::string icon_png;  // the window icon's bytes; none when empty
  std::vector<UserScript> scripts;
  // The script message handler with reply, registered only in `handler_world`.
  std::string handler;
  std::string handler_world;
  // The most memory, in MiB, a page process may take before WebKit ends it (0:
  // WebKit's own rule, which never ends one). It releases caches from half of it on.
  unsigned page_memory_limit_mb = 0;
  // Automation (WebDriver): the context allows it and the session's browser is
  // named `automation_name`; the window then opens when the session asks for it.
  bool automation = false;
  std::string automation_name;
  int automation_version[3] = {0, 0, 0};
};

// A message the page posted to the handler: its text (empty when it was not
// a string) and the address the view showed when it arrived.
struct Message {
  std::string text;
  std::string page_uri;
};

// Answers one message: ok with a result text, or an error text; both must be
// UTF-8. Only the first call counts; a reply dropped unanswered is released.
using Reply = std::function<void(bool ok, const std::string& text)>;

// A result text without a NUL byte reaches the page as the text of an error
// reply, after this character, which the relay reads back as the result:
// WebKit hands such a text on as it is, where a value reply first makes a
// JavaScriptCore string of it in this process, memory that stays taken until
// the process collects its garbage, which it seldom does (300 sends of a 50 KB
// answer held up to 6 MB so, 1 MB without). A result with a NUL byte, which an
// error text cannot hold, is a value reply. No error text begins with it.
inline constexpr char kResultTextMark = '\x02';

struct Hooks {
  std::function<void(const Message& message, Reply reply)> message;
  // Asked before every navigation of the view, and for every new window the
  // page asks for (the engine has one view, so no new window ever opens).
  std::function<bool(const std::string& url)> navigation;
  // The view keeps the first page it shows: a later document for its top frame
  // (a reload, a link followed there) is refused, and so is every download,
  // whoever starts it (the view never writes a file). Each is reported here.
  std::function<void(const std::string& url)> navigation_refused;
  std::function<void(const std::string& url)> download_refused;
  // WebKit's own file chooser never opens (a file input of any frame picks
  // nothing); each refused one is reported here.
  std::function<void()> file_chooser_refused;
  // The first load began, or a later one has replaced the page (it committed).
  std::function<void()> load_started;
  std::function<std::optional<Asset>(const AssetRequest& request)> asset;  // nothing: not found
  std::function<void(const std::string& item_id)> menu;  // a menu item of kind Hook was chosen
  std::function<void()> window_created;                  // once, after the window exists
  // The user asked to end the application (the Quit item, closing the window):
  // true ends it now; false keeps it running, for the caller to end later with quit().
  std::function<bool()> quit_requested;
};

// Sets up the web context: the asset scheme, the scripts, the message handler,
// the page processes' memory limit, automation when asked.
void init(GtkApplication* app, Setup setup, Hooks hooks);

// Creates the window unless an automation session will ask for it.
void open_main_window();

// Unminimises, shows and focuses the window when it exists.
void raise_main_window();

// The address the view shows now ("" when there is no view).
std::string shown_uri();

// Ends the application; the window goes with it.
void quit();

// Texts handed to a page function by name.
using Arguments = std::vector<std::pair<std::string, std::string>>;

// Calls `body` in the page's world as the body of an async function whose
// parameters are `arguments` (each a text), and `done` on the main loop once
// the page has run it (or failed to); at once without a view. The texts travel
// as values, never as script source, so however large they are the engine
// compiles (and caches) only the one small body.
void call_function_then(const std::string& body, const Arguments& arguments, std::function<void()> done);

// ---- the menu bar ----

// Hook items reach Hooks::menu with their id; the others act themselves
// (Quit ends the application once Hooks::quit_requested agrees, the rest run
// as editing commands of the view).
enum class MenuAction { Hook, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  std::string id;     // the action's name ("app.<id>")
  std::string label;
  std::vector<std::string> accels;  // GTK accelerators, the first one shown beside the label
  MenuAction action = MenuAction::Hook;
};

struct Menu {
  std::string title;
  std::vector<std::vector<MenuItem>> sections;
};

// Installs the menu bar and its accelerators on the application.
void install_menu(GtkApplication* app, const std::vector<Menu>& menus);

// ---- dialogs ----
// Each runs modally over the window in a loop of its own and returns what the
// user chose, so it must not be started from inside a WebKit signal.

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct PathDialog {
  enum class Kind { Open, Save, Folder };
  Kind kind = Kind::Open;
  std::string title;
  std::string suggested_name;       // Save only
  std::vector<FileFilter> filters;  // not for Folder
};

// The path picked, or nothing when the dialog was cancelled.
std::optional<std::string> choose_path(const PathDialog& dialog);

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // at least one
};

// The index of the button chosen, or nothing when the dialog was closed otherwise.
std::optional<std::size_t> ask(const MessageDialog& dialog);

// The dialogs as values, for callers that take them as a parameter.
struct Dialogs {
  std::function<std::optional<std::string>(const PathDialog&)> choose_path;
  std::function<std::optional<std::size_t>(const MessageDialog&)> ask;
};

}  // namespace qm_vaviz::window
