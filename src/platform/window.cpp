#include "platform/window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace qm_vaviz::window {
namespace {

struct State {
  GtkApplication* app = nullptr;
  Setup setup;
  Hooks hooks;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool page_shown = false;  // the top frame has committed its first document
  gint64 page_reloaded_at = 0;  // g_get_monotonic_time() of the last load after a page process ended
};

State& state() {
  static State instance;
  return instance;
}

bool quit_agreed() { return !state().hooks.quit_requested || state().hooks.quit_requested(); }

// ---- the asset scheme ------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

GBytes* bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset =
      state().hooks.asset(AssetRequest{webkit_uri_scheme_request_get_uri(request), path != nullptr ? path : ""});
  if (!asset) return finish_not_found(request);
  GBytes* bytes = bytes_of(std::move(asset->bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- messages from the page ---------------------------------------------------

// One message's WebKit reply, held until it is answered or dropped.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, const std::string& text) {
    if (answered_) return;
    answered_ = true;
    if (!ok) return webkit_script_message_reply_return_error_message(reply_, text.c_str());
    if (text.find('\0') == std::string::npos) {
      const std::string marked = std::string(1, kResultTextMark).append(text);
      return webkit_script_message_reply_return_error_message(reply_, marked.c_str());
    }
    // Read from its bytes as they stand: the C-string form would measure the
    // text and widen all of it to UTF-16 first, in a buffer twice its size.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

std::string value_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  state().hooks.message(Message{value_text(message), shown_uri()},
                        [pending](bool ok, const std::string& text) { pending->answer(ok, text); });
  return TRUE;
}

// ---- navigation ----------------------------------------------------------------

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A document for the top frame once the page is shown would replace it (the
// page and all it holds would be gone): refused, like a response WebKit could
// only save to a file.
void decide_response(WebKitResponsePolicyDecision* decision) {
  State& s = state();
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  if (s.page_shown && webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (s.hooks.navigation_refused) s.hooks.navigation_refused(uri ? uri : "");
    return webkit_policy_decision_ignore(policy);
  }
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return webkit_policy_decision_ignore(policy);
  webkit_policy_decision_use(policy);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  const std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const bool allowed = state().hooks.navigation(uri);
  // The view is the only one: a new window is refused whatever the answer.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  state().hooks.navigation(request_uri(action));
  return nullptr;
}

// The first load starts the page; a later one has replaced it only once it
// commits (until then the page is still there: its response may be refused).
gboolean on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  State& s = state();
  const bool replaced = s.page_shown ? event == WEBKIT_LOAD_COMMITTED : event == WEBKIT_LOAD_STARTED;
  if (event == WEBKIT_LOAD_COMMITTED) s.page_shown = true;
  if (replaced && s.hooks.load_started) s.hooks.load_started();
  return FALSE;
}

// A refused load of the top frame leaves the page as it was: no error page over it.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
  return state().page_shown ? TRUE : FALSE;
}

// A page process that ended under the page (a crash, or WebKit's memory limit)
// leaves the window empty: the reason is logged and the page is loaded again.
// The native side keeps its state, so the user stays signed in. A page that
// ends again within kReloadSpacing of being loaded is not loaded over and over.
constexpr gint64 kReloadSpacing = 10 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  State& s = state();
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  const char* what = memory ? "went over its memory limit" : "crashed";
  const gint64 now = g_get_monotonic_time();
  if (s.page_reloaded_at != 0 && now - s.page_reloaded_at < kReloadSpacing) {
    std::fprintf(stderr, "qm-vaviz: the page's process %s again right after the page was loaded; quit and reopen Plorvex API\n", what);
    return;
  }
  std::fprintf(stderr, "qm-vaviz: the page's process %s; loading the page again\n", what);
  s.page_reloaded_at = now;
  // Nothing is shown any more: this load starts the page as the first one did.
  s.page_shown = false;
  // The page finds what it kept in its session storage and says why it was loaded again.
  const std::string again = s.setup.start_url + (memory ? "?ended=memory" : "?ended=crash");
  webkit_web_view_load_uri(view, again.c_str());
}

// ---- downloads -------------------------------------------------------------------

// The view never saves a file: the shell writes files only where the user
// picked them. A download is cancelled as it starts, and its destination is
// claimed as decided, so WebKit's own choice (a file in the home folder, which
// it deletes when one of that name exists) is never made.
gboolean claim_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(claim_destination), nullptr);
  webkit_download_cancel(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (state().hooks.download_refused) state().hooks.download_refused(uri ? uri : "");
}

// ---- the context menu ------------------------------------------------------------

// WebKit's own items kept in its context menu, in every frame: those that act
// on the text of a field or the clipboard alone. Every other one (open, download,
// reload, back and forward, media playback, copying an image's data, inspect,
// custom items) loads or fetches past the guard and the command bridge.
constexpr WebKitContextMenuAction kKeptMenuActions[] = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    // The address as text; nothing is loaded.
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
};

bool kept(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return true;
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (WebKitContextMenuAction k : kKeptMenuActions) {
    if (k == action) return webkit_context_menu_item_get_submenu(item) == nullptr;
  }
  return false;
}

// Keeps the harmless items, and a separator only between two of them.
void filter_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!kept(item)) {
      dropped.push_back(item);
    } else if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator != nullptr) dropped.push_back(item);
      if (after_item && separator == nullptr) separator = item;
    } else {
      after_item = true;
      separator = nullptr;
    }
  }
  if (separator != nullptr) dropped.push_back(separator);
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  filter_menu(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu
}

// The page picks files only through the dialogs it asks for by message; a file
// input of the page or of a frame in it (a previewed answer) opens nothing.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  if (state().hooks.file_chooser_refused) state().hooks.file_chooser_refused();
  return TRUE;
}

// ---- the window ------------------------------------------------------------------

WebKitWebView* create_view() {
  State& s = state();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Every window.open() reaches the navigation hook, popup blocker or not.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                            s.content, "settings", settings, "is-controlled-by-automation",
                                            s.setup.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  // Only the program or an automation session closes the view: it ends the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (state().window != nullptr) gtk_widget_destroy(state().window);
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  return view;
}

void set_window_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (icon == nullptr) return;
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void create_main_window() {
  State& s = state();
  if (s.window != nullptr) return;
  s.view = create_view();
  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), s.setup.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), s.setup.width, s.setup.height);
  gtk_window_set_role(GTK_WINDOW(s.window), s.setup.role.c_str());
  set_window_icon(GTK_WINDOW(s.window), s.setup.icon_png);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // Closing the window asks first, like Quit; TRUE keeps it open.
  g_signal_connect(s.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return quit_agreed() ? FALSE : TRUE; }),
                   nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     state().window = nullptr;
                     state().view = nullptr;
                   }),
                   nullptr);
  gtk_widget_show_all(s.window);
  webkit_web_view_load_uri(s.view, s.setup.start_url.c_str());
  if (s.hooks.window_created) s.hooks.window_created();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  create_main_window();
  g_application_release(G_APPLICATION(state().app));
  return state().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const Setup& setup = state().setup;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, setup.automation_name.c_str());
  webkit_application_info_set_version(info, setup.automation_version[0], setup.automation_version[1],
                                      setup.automation_version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void add_user_scripts(WebKitUserContentManager* content, const std::vector<UserScript>& scripts) {
  for (const UserScript& script : scripts) {
    WebKitUserScript* user_script =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(),
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
}

void register_handler(WebKitUserContentManager* content, const Setup& setup) {
  const std::string signal = "script-message-with-reply-received::" + setup.handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, setup.handler.c_str(), setup.handler_world.empty() ? nullptr : setup.handler_world.c_str());
}

// ---- the menu ------------------------------------------------------------------------

const char* editing_command(MenuAction action) {
  switch (action) {
    case MenuAction::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuAction::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuAction::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuAction::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuAction::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuAction::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case MenuAction::Hook:
    case MenuAction::Quit: break;
  }
  return nullptr;
}

void activate_item(GSimpleAction*, GVariant*, gpointer data) {
  const MenuItem& item = *static_cast<const MenuItem*>(data);
  State& s = state();
  if (item.action == MenuAction::Hook) {
    if (s.hooks.menu) s.hooks.menu(item.id);
  } else if (item.action == MenuAction::Quit) {
    if (quit_agreed()) quit();
  } else if (s.view != nullptr) {
    webkit_web_view_execute_editing_command(s.view, editing_command(item.action));
  }
}

void add_action(GtkApplication* app, const MenuItem& item) {
  GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(activate_item), new MenuItem(item),
                        [](gpointer data, GClosure*) { delete static_cast<MenuItem*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  if (!item.accels.empty()) {
    std::vector<const gchar*> accels;
    for (const std::string& accel : item.accels) accels.push_back(accel.c_str());
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app, ("app." + item.id).c_str(), accels.data());
  }
}

GMenu* menu_model(GtkApplication* app, const Menu& menu) {
  GMenu* model = g_menu_new();
  for (const std::vector<MenuItem>& items : menu.sections) {
    GMenu* section = g_menu_new();
    for (const MenuItem& item : items) {
      add_action(app, item);
      g_menu_append(section, item.label.c_str(), ("app." + item.id).c_str());
    }
    g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return model;
}

// ---- dialogs ---------------------------------------------------------------------------

GtkWindow* parent_window() { return state().window ? GTK_WINDOW(state().window) : nullptr; }

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

GtkFileChooserAction chooser_action(PathDialog::Kind kind) {
  switch (kind) {
    case PathDialog::Kind::Save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case PathDialog::Kind::Folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case PathDialog::Kind::Open: break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error: return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// A page process that grows past the limit first gives back what it can (caches,
// a garbage collection) and is ended when that is not enough, instead of taking
// the machine's memory; WebKit checks every second.
WebKitWebContext* new_context(unsigned memory_limit_mb) {
  if (memory_limit_mb == 0) return webkit_web_context_new();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, memory_limit_mb);
  // Each threshold is checked against the others as they stand: the strict one first.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.8);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 1.0);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

void init(GtkApplication* app, Setup setup, Hooks hooks) {
  State& s = state();
  s.app = app;
  s.setup = std::move(setup);
  s.hooks = std::move(hooks);
  s.context = new_context(s.setup.page_memory_limit_mb);
  const char* scheme = s.setup.asset_scheme.c_str();
  webkit_web_context_register_uri_scheme(s.context, scheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  g_signal_connect(s.context, "download-started", G_CALLBACK(on_download_started), nullptr);

  s.content = webkit_user_content_manager_new();
  add_user_scripts(s.content, s.setup.scripts);
  register_handler(s.content, s.setup);

  if (s.setup.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
}

void open_main_window() {
  // Under automation the session asks for the window later and is handed this
  // one; the application stays alive until then. The page starts loading now,
  // as it does for a user, not once the session is set up.
  if (state().setup.automation) g_application_hold(G_APPLICATION(state().app));
  create_main_window();
}

void raise_main_window() {
  GtkWidget* window = state().window;
  if (window == nullptr) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

std::string shown_uri() {
  const char* uri = state().view != nullptr ? webkit_web_view_get_uri(state().view) : nullptr;
  return uri != nullptr ? uri : "";
}

void quit() {
  if (state().app != nullptr) g_application_quit(G_APPLICATION(state().app));
}

void call_function_then(const std::string& body, const Arguments& arguments, std::function<void()> done) {
  if (state().view == nullptr) {
    if (done) done();
    return;
  }
  GVariantBuilder named;
  g_variant_builder_init(&named, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, text] : arguments) {
    // A GVariant string must be UTF-8; a text that is not is read as the engine reads such source.
    gchar* valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
                       ? g_strndup(text.data(), text.size())
                       : g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    g_variant_builder_add(&named, "{sv}", name.c_str(), g_variant_new_take_string(valid));
  }
  auto* owned = new std::function<void()>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      state().view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&named), nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        if (*finished) (*finished)();
      },
      owned);
}

void install_menu(GtkApplication* app, const std::vector<Menu>& menus) {
  GMenu* bar = g_menu_new();
  for (const Menu& menu : menus) {
    GMenu* model = menu_model(app, menu);
    g_menu_append_submenu(bar, menu.title.c_str(), G_MENU_MODEL(model));
    g_object_unref(model);
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

std::optional<std::string> choose_path(const PathDialog& dialog) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(dialog.title.c_str(), parent_window(), chooser_action(dialog.kind), nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (dialog.kind == PathDialog::Kind::Save && !dialog.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, dialog.suggested_name.c_str());
  }
  if (dialog.kind != PathDialog::Kind::Folder) add_filters(chooser, dialog.filters);
  std::optional<std::string> picked;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (file != nullptr && file[0] != '\0') picked = file;
    g_free(file);
  }
  g_object_unref(native);
  return picked;
}

std::optional<std::size_t> ask(const MessageDialog& dialog) {
  GtkWidget* box = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, message_type(dialog.kind),
                                          GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons[i].c_str(), static_cast<gint>(i));
  }
  const gint chosen = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < dialog.buttons.size()) return static_cast<std::size_t>(chosen);
  return std::nullopt;
}

}  // namespace qm_vaviz::window
