/*
 * Runs the program's single GTK window around a WebKit view and connects the page in it to the
 * program. init() must come first: it builds the web context, the bridge scripts and the message
 * handler that create_main_window() then hands to the view. Page files are answered by
 * serve_asset(), page messages pass through on_message() to a hook or an operation, and events
 * travel back through deliver_event(). Navigations are put to a hook. These parts share one State,
 * whose window and view are null while no window exists, so code that runs at other times tests
 * them first.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "platform/crypto.hpp"
#include "platform/runtime.hpp"
#include "core/app_context.hpp"
#include "core/events.hpp"
#include "core/file_scope.hpp"
#include "shell/bridge_message.hpp"

namespace qm_vaviz::window {
namespace {

using commands::Reply;

// The context and content manager are made once by init() and outlast a window. The window and
// view are set by create_main_window() and cleared together when the window is destroyed.
struct State {
  GtkApplication* app = nullptr;
  Hooks hooks;
  bool automation = false;
  // Must be set before add_bridge_scripts() runs, because relay_script() writes it into the
  // relay's source. on_message() passes the same value to the decoder.
  std::string bridge_key;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The GTK and WebKit callbacks are connected with null user data and reach the shared state
// through this function instead.
State& state() {
  static State instance;
  return instance;
}

// 24 random bytes give 48 hex digits. Hex needs no escaping when it is put into the script text.
std::string random_key() { return crypto::hex_encode(crypto::random_bytes(24).view()); }

// ---- the asset scheme ------------------------------------------------------

const char* content_type_for(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the suffix.
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  // The ending .mjs needs its own test: the last three characters of "a.mjs" are "mjs", which is
  // not ".js".
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// The error remains owned here after the call, so it is freed once the request has been finished
// with it.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = app_info::kPageOrigin;
  // Compares only the leading characters of the address with the page's origin; anything else is
  // answered as not found.
  if (uri.compare(0, origin.size(), origin) != 0) return finish_not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = std::string("/") + app_context::kMainWindow.page;
  // The path is a key into the resources compiled into the program, not a place on disk. A hit
  // returns a reference that is released at the end.
  GBytes* bytes = g_resources_lookup_data((std::string(app_context::kPageResourceRoot) + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return finish_not_found(request);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type_for(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", app_info::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", content_type_for(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the local references are dropped; the request and the response hold their own for as long
  // as they need the data.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the bridge --------------------------------------------------------------

bool showing_embedded_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = app_info::kPageOrigin;
  // An address shorter than the origin compares unequal, and a view that has loaded nothing yet
  // has a null address and counts as not showing the page.
  return uri != nullptr && std::string_view(uri).substr(0, origin.size()) == origin;
}

// Hands an answer to the page. WebKit takes only UTF-8 text: an error text
// WebKit cannot read would reach the page as a success, so every answer is
// made deliverable first.
void answer_reply(WebKitScriptMessageReply* reply, JSCContext* context, Reply answer) {
  answer = commands::deliverable(std::move(answer));
  // A success resolves the page's promise with a string holding the reply text; a failure rejects
  // it with that text as the message.
  if (answer.ok) {
    JSCValue* value = jsc_value_new_string(context, answer.text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
}

std::string value_text(JSCValue* value) {
  // A message that is no string becomes empty text and goes to the decoder like any other, so
  // refusals are made in one place.
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

// The sender gets the refusal text in either case; only a message from outside the page is also
// logged.
void refuse(WebKitScriptMessageReply* reply, const bridge::Refusal& refusal) {
  if (refusal.from_outside) {
    std::fprintf(stderr, "qm-vaviz: refused a bridge message from outside the embedded page\n");
  }
  webkit_script_message_reply_return_error_message(reply, refusal.text.c_str());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  State& s = state();
  // Judged by what the view shows at this moment. Without a view the message is treated as not
  // coming from the page.
  const bool page_shown = s.view != nullptr && showing_embedded_page(s.view);
  Result<bridge::Call, bridge::Refusal> decoded = bridge::decode(value_text(message), s.bridge_key, page_shown);
  if (!decoded) {
    refuse(reply, decoded.error());
    return TRUE;
  }
  bridge::Call& call = decoded.value();

  JSCContext* context = jsc_value_get_context(message);
  // The answer may be given after this handler has returned, as the dialogs do, so the reply and
  // its context are kept alive by extra references. The callback gives them back, so it has to run
  // exactly once: a second call would touch released objects, and no call would leak them.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  commands::Answer answer = [reply, context](Reply r) {
    answer_reply(reply, context, std::move(r));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (call.kind == bridge::Call::Kind::Invoke) {
    // The hook must leave the callback uncalled when it returns false, because the refusal is then
    // sent from here.
    if (!s.hooks.invoke(call.name, call.args, answer)) answer(Reply::fail(commands::not_found_text(call.name)));
  } else if (call.name == "bridge.ready") {
    // Counterpart of on_load_started(), which withdraws readiness when another load begins.
    events::set_ready(true);
    answer(Reply::null());
  } else {
    shell_ops::run(s.hooks.ops, call.name, call.args, answer);
  }
  return TRUE;
}

// The name is encoded as JSON but the payload is inserted as it stands, so it must already be JSON
// text. Name "done" with payload {"n":1} runs __emit("done", {"n":1}), provided the page's half of
// the bridge is defined.
void deliver_event(const std::string& name, const std::string& payload) {
  State& s = state();
  // An event that meets any of these conditions is dropped here, not kept for later.
  if (s.view == nullptr || !showing_embedded_page(s.view) || !shell_ops::has_listener(name)) return;
  const std::string script =
      "window.__PLORVEX__ && window.__PLORVEX__.__emit(" + json_text(Json(name)) + ", " + payload + ");";
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- navigation ----------------------------------------------------------------

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A missing request or address becomes an empty string, so the navigation hook still gets a
  // value to judge.
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves other decisions, such as those about responses, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  const std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  // Asked before the kind of decision is looked at, so the hook also hears of addresses meant for
  // a new window.
  const bool allowed = state().hooks.navigation(uri);
  // The window is the only one: a new window is refused even for the page's own origin.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null tells WebKit that no new view is made. The hook is still told the address, and
// its verdict is not needed.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  state().hooks.navigation(request_uri(action));
  return nullptr;
}

gboolean on_load_started(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // The page being replaced took its listeners' script with it, so readiness ends here until the
  // next page sends bridge.ready.
  if (event == WEBKIT_LOAD_STARTED) events::set_ready(false);
  return FALSE;
}

// ---- the window ------------------------------------------------------------------

WebKitWebView* create_view() {
  State& s = state();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Every window.open() reaches the guard (and is refused there), popup blocker or not.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The context, content manager and automation flag can only be given while the view is being
  // constructed, hence g_object_new with properties instead of setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                            s.content, "settings", settings, "is-controlled-by-automation",
                                            s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  // Only the shell or an automation session closes the view: it ends the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     // Destroying the window runs its destroy handler, which clears both pointers
                     // in the state.
                     if (state().window != nullptr) gtk_widget_destroy(state().window);
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_started), nullptr);
  return view;
}

// A missing icon is not an error; the window then keeps the default one. The window takes its own
// reference, so the local one is released.
void set_window_icon(GtkWindow* window) {
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource(app_context::kWindowIconResource, nullptr);
  if (icon == nullptr) return;
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void create_main_window() {
  State& s = state();
  // Keeps the window single: a further call while one is open changes nothing.
  if (s.window != nullptr) return;
  const auto& spec = app_context::kMainWindow;
  s.view = create_view();
  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), spec.title);
  gtk_window_set_default_size(GTK_WINDOW(s.window), spec.width, spec.height);
  gtk_window_set_role(GTK_WINDOW(s.window), spec.label);
  set_window_icon(GTK_WINDOW(s.window));
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // The view goes down with the window that contains it, so both pointers are cleared at once and
  // later calls see null instead of a destroyed widget.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     state().window = nullptr;
                     state().view = nullptr;
                   }),
                   nullptr);
  gtk_widget_show_all(s.window);
  // Loading starts only after create_view() has connected its signals, so the first navigation
  // already passes the policy check.
  webkit_web_view_load_uri(s.view, (std::string(app_info::kPageOrigin) + spec.page).c_str());
  // Optional hook, run last so that it finds the window and view in place.
  if (s.hooks.window_created) s.hooks.window_created();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  create_main_window();
  // Ends the hold taken in open_main_window(). The window exists by now and keeps the application
  // running in its place, so the order matters.
  g_application_release(G_APPLICATION(state().app));
  return state().view;
}

// Describes the program to the automation session, then waits for the session to ask for a view;
// no window is made at this point.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app_info::kPackageName);
  webkit_application_info_set_version(info, 1, 1, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// The shell's own script world: the only one in which the message handler
// exists, and the only one that knows the key.
constexpr const char* kBridgeWorld = "plorvex-bridge";

// Copies the text, since the resource bytes are released before returning. A missing resource
// gives an empty string.
std::string resource_text(const char* path) {
  GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

std::string relay_script() {
  std::string script = resource_text(app_context::kBridgeRelayResource);
  const std::string marker = "@BRIDGE_KEY@";
  const std::size_t at = script.find(marker);
  // Replaces the first marker only. A script without the marker is returned unchanged.
  if (at != std::string::npos) script.replace(at, marker.size(), state().bridge_key);
  return script;
}

// Both halves go into the top frame only, at document start: the page world's
// half defines window.__PLORVEX__, the relay in the shell's world talks to the handler.
void add_bridge_scripts(WebKitUserContentManager* content) {
  WebKitUserScript* page_half =
      webkit_user_script_new(resource_text(app_context::kBridgeScriptResource).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page_half);
  webkit_user_content_manager_add_script(content, relay);
  // The content manager holds its own references to the scripts, so these are given up.
  webkit_user_script_unref(page_half);
  webkit_user_script_unref(relay);
}

// ---- the menu ------------------------------------------------------------------------

void run_editing(const char* command) {
  // The shortcuts belong to the application and can fire with no window open; the command is then
  // ignored.
  if (state().view != nullptr) webkit_web_view_execute_editing_command(state().view, command);
}

// The accelerator is null for an action without a shortcut, and install_menu() skips it.
struct MenuAction {
  const char* name;
  const char* accel;
  void (*activate)(GSimpleAction*, GVariant*, gpointer);
};

// A macro, because only a lambda without captures converts to the plain function pointer that
// MenuAction holds, so the command must be written into its body.
#define EDIT_ACTION(cmd) +[](GSimpleAction*, GVariant*, gpointer) { run_editing(cmd); }

// The menu items in install_menu() refer to these names with "app." in front, so renaming one here
// means changing it there too. <Primary> is the Ctrl key on Linux.
const MenuAction kMenuActions[] = {
    {"about", nullptr, +[](GSimpleAction*, GVariant*, gpointer) { state().hooks.menu("about"); }},
    {"settings", "<Primary>comma", +[](GSimpleAction*, GVariant*, gpointer) { state().hooks.menu("settings"); }},
    {"quit", "<Primary>q", +[](GSimpleAction*, GVariant*, gpointer) { g_application_quit(G_APPLICATION(state().app)); }},
    {"undo", "<Primary>z", EDIT_ACTION(WEBKIT_EDITING_COMMAND_UNDO)},
    {"redo", "<Primary><Shift>z", EDIT_ACTION(WEBKIT_EDITING_COMMAND_REDO)},
    {"cut", "<Primary>x", EDIT_ACTION(WEBKIT_EDITING_COMMAND_CUT)},
    {"copy", "<Primary>c", EDIT_ACTION(WEBKIT_EDITING_COMMAND_COPY)},
    {"paste", "<Primary>v", EDIT_ACTION(WEBKIT_EDITING_COMMAND_PASTE)},
    {"select-all", "<Primary>a", EDIT_ACTION(WEBKIT_EDITING_COMMAND_SELECT_ALL)},
};

// The caller owns the returned menu; append_section() takes that reference over.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

void append_section(GMenu* menu, GMenu* part) {
  // The null label makes a section without a heading, set apart only by a separator.
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
  g_object_unref(part);
}

// ---- dialogs ---------------------------------------------------------------------------

GtkWindow* parent_window() { return state().window ? GTK_WINDOW(state().window) : nullptr; }

// The fallback stands in for a missing member or one of another type. A member that is an empty
// string is returned as it is.
std::string string_member(const Json& args, const char* key, const std::string& fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const Json& f : args["filters"]) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_member(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& ext : f["extensions"]) {
        // Extensions are given without a dot: "json" becomes the pattern "*.json". Entries that
        // are no string are skipped.
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void run_file_dialog(const Json& args, commands::Answer answer, bool save) {
  // The directory flag counts only when opening; a save dialog ignores it.
  const bool folder = !save && args.is_object() && args.value("directory", false);
  const GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      string_member(args, "title", save ? "Save" : "Open").c_str(), parent_window(), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string default_path = string_member(args, "defaultPath");
  if (!default_path.empty()) {
    if (save) gtk_file_chooser_set_current_name(chooser, default_path.c_str());
  }
  if (!folder) add_filters(chooser, args);
  std::string picked;
  // Runs a nested main loop until the dialog closes. Cancelling and a choice without a local file
  // name both leave the result empty, which is answered with null.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (file != nullptr) picked = file;
    g_free(file);
  }
  g_object_unref(dialog);
  if (picked.empty()) return answer(Reply::null());
  // The choice is what widens the file scope: a folder admits everything below it, a file only
  // itself. It is recorded before the answer, so the page can use the path as soon as it receives
  // it.
  if (folder) {
    FileScope::process().allow_tree(picked);
  } else {
    FileScope::process().allow_file(picked);
  }
  answer(Reply::json(picked));
}

void run_message_dialog(const Json& args, commands::Answer answer) {
  const std::string kind = string_member(args, "kind", "info");
  // Any kind other than "warning" or "error" is shown as information.
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  // The message goes through "%s" so that percent signs in it are shown and not read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             string_member(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), string_member(args, "title", app_info::kProductName).c_str());
  std::vector<std::string> labels;
  if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
    for (const Json& b : args["buttons"]) {
      if (b.is_string()) labels.push_back(b.get<std::string>());
    }
  }
  if (labels.empty()) labels.push_back("Ok");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Each button's response id is its index in the labels. With "Yes" and "No" the ids are 0 and
    // 1, and response 1 is answered with "No".
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels[i].c_str(), static_cast<gint>(i));
  }
  const gint chosen = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // GTK's own responses, such as closing the dialog without a button, are negative and fall
  // through to null.
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < labels.size()) return answer(Reply::json(labels[chosen]));
  answer(Reply::null());
}

}  // namespace

void init(GtkApplication* app, Hooks hooks, bool automation) {
  State& s = state();
  s.app = app;
  s.hooks = std::move(hooks);
  s.automation = automation;
  // Comes before add_bridge_scripts(), which copies the key into the relay script.
  s.bridge_key = random_key();
  s.context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(s.context, app_info::kAssetScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  // Lets WebKit treat the page's scheme like https where it asks for a secure origin; the next
  // call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_info::kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_info::kAssetScheme);

  s.content = webkit_user_content_manager_new();
  add_bridge_scripts(s.content);
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // the two colons must equal the name registered on the next line.
  g_signal_connect(s.content, "script-message-with-reply-received::plorvex", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, "plorvex", kBridgeWorld);

  events::set_sink(deliver_event);
  // The signal tells of a session starting; the window then waits for that session's request.
  if (automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
}

void open_main_window() {
  if (state().automation) {
    // The automation session asks for the window; keep the application alive until then.
    g_application_hold(G_APPLICATION(state().app));
    return;
  }
  create_main_window();
}

// Does nothing while no window exists. Otherwise it restores a minimised window, shows it and then
// brings it to the front.
void raise_main_window() {
  GtkWidget* window = state().window;
  if (window == nullptr) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

void install_menu(GtkApplication* app) {
  for (const MenuAction& a : kMenuActions) {
    GSimpleAction* action = g_simple_action_new(a.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(a.activate), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    // The application's action map keeps its own reference, so the local one is released on each
    // pass.
    g_object_unref(action);
    if (a.accel != nullptr) {
      // GTK reads the list up to a null entry, so the single accelerator is followed by one.
      const gchar* accels[] = {a.accel, nullptr};
      gtk_application_set_accels_for_action(app, (std::string("app.") + a.name).c_str(), accels);
    }
  }
  GMenu* app_menu = g_menu_new();
  append_section(app_menu, section({{"About Plorvex API", "app.about"}}));
  append_section(app_menu, section({{"Settings\u2026", "app.settings"}}));
  append_section(app_menu, section({{"Quit", "app.quit"}}));
  GMenu* edit_menu = g_menu_new();
  append_section(edit_menu, section({{"Undo", "app.undo"}, {"Redo", "app.redo"}}));
  append_section(edit_menu,
                 section({{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select-all"}}));
  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, app_info::kProductName, G_MENU_MODEL(app_menu));
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit_menu));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  // The menu bar refers to its submenus and the application to the bar, so the local references
  // are no longer needed.
  g_object_unref(app_menu);
  g_object_unref(edit_menu);
  g_object_unref(bar);
}

void add_dialog_ops(shell_ops::OpTable& ops) {
  // Dialogs run their own loop, so they start from the main loop rather than
  // inside the web view's message signal.
  auto later = [](void (*dialog)(const Json&, commands::Answer)) {
    return [dialog](const Json& args, commands::Answer answer) {
      // The arguments are copied because the dialog runs after the caller's reference may be gone.
      // The lambda is mutable so that the callback can be moved out of it.
      runtime::post_main([dialog, args, answer = std::move(answer)]() mutable { dialog(args, std::move(answer)); });
    };
  };
  // Opening and saving share one function. These lambdas only fix the save flag, which gives both
  // the signature that later() expects.
  ops["dialog.open"] = later([](const Json& args, commands::Answer answer) { run_file_dialog(args, std::move(answer), false); });
  ops["dialog.save"] = later([](const Json& args, commands::Answer answer) { run_file_dialog(args, std::move(answer), true); });
  ops["dialog.message"] = later(run_message_dialog);
}

}  // namespace qm_vaviz::window
