/*
 * Looks up an operation by name and has it answer through a callback. run() does the lookup, and
 * the entries from core_ops() are plain functions from JSON arguments to a Reply, which sync()
 * wraps so that they answer before returning. The file operations take their path through
 * picked_path(), so the process-wide FileScope decides first. Subscriptions sit in one map behind
 * a mutex: listen and unlisten edit it, has_listener() searches it and drop_listeners() empties
 * it.
 */
#include "shell/shell_ops.hpp"

#include <glib.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/app_info.hpp"
#include "core/file_scope.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::shell_ops {
namespace {
namespace fs = std::filesystem;
using commands::Reply;

// Mode 0644 is rw-r--r--: the owner may write, others may only read. Text and binary exports share
// it through write_bytes().
constexpr mode_t kExportMode = 0644;

struct Subscriptions {
  std::mutex lock;
  std::map<long, std::string> by_id;
  // Keeps rising even when drop_listeners() empties the map, so an id held from before cannot hit
  // a newer subscription.
  long next_id = 1;
};

Subscriptions& subscriptions() {
  static Subscriptions instance;
  return instance;
}

// Reads a string member of an operation's arguments.
Result<std::string, std::string> string_arg(const Json& args, const char* key) {
  // Arguments that are no object, a missing key and a value of another type end in the same error.
  // An empty string passes.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return err(std::string("missing string argument `") + key + "`");
}

// Callers must use the path returned here, the one the scope check answered with, and not the raw
// argument.
Result<fs::path, std::string> picked_path(const Json& args) {
  Result<std::string, std::string> path = string_arg(args, "path");
  if (!path) return err(std::move(path).error());
  return FileScope::process().check(path.value());
}

// Two subscriptions to one event get separate ids, so removing one leaves the other in place.
Reply listen(const Json& args) {
  Result<std::string, std::string> event = string_arg(args, "event");
  if (!event) return Reply::fail(event.error());
  Subscriptions& s = subscriptions();
  std::lock_guard guard(s.lock);
  const long id = s.next_id++;
  s.by_id.emplace(id, event.value());
  return Reply::json(id);
}

// Answers null for an unknown or missing id too, so unsubscribing twice is no error.
Reply unlisten(const Json& args) {
  if (args.is_object() && args.contains("id") && args["id"].is_number_integer()) {
    Subscriptions& s = subscriptions();
    std::lock_guard guard(s.lock);
    s.by_id.erase(args["id"].get<long>());
  }
  return Reply::null();
}

Reply read_text_file(const Json& args) {
  Result<fs::path, std::string> path = picked_path(args);
  if (!path) return Reply::fail(path.error());
  Result<std::string, std::string> text = files::read_all(path.value());
  if (!text) return Reply::fail(text.error());
  // The text travels as a JSON string, which must be UTF-8, so other encodings are refused instead
  // of altered.
  if (!unicode::is_valid_utf8(text.value())) return Reply::fail("the file " + path->string() + " is not valid UTF-8");
  return Reply::json(text.value());
}

Reply write_bytes(const fs::path& path, std::string_view bytes) {
  Result<Unit, std::string> written = files::write_atomic(path, bytes, kExportMode);
  return written ? Reply::null() : Reply::fail(written.error());
}

Reply write_text_file(const Json& args) {
  Result<fs::path, std::string> path = picked_path(args);
  // The path is judged before the contents, so a refused path is reported even when the contents
  // are missing as well.
  if (!path) return Reply::fail(path.error());
  Result<std::string, std::string> text = string_arg(args, "contents");
  if (!text) return Reply::fail(text.error());
  return write_bytes(path.value(), text.value());
}

Reply write_file(const Json& args) {
  Result<fs::path, std::string> path = picked_path(args);
  if (!path) return Reply::fail(path.error());
  Result<std::string, std::string> encoded = string_arg(args, "base64");
  if (!encoded) return Reply::fail(encoded.error());
  gsize length = 0;
  guchar* bytes = g_base64_decode(encoded->c_str(), &length);
  // The explicit length keeps zero bytes in the data. The view only borrows the buffer, which is
  // why it is freed after the write.
  Reply reply = write_bytes(path.value(), std::string_view(reinterpret_cast<const char*>(bytes), length));
  g_free(bytes);
  return reply;
}

Reply make_dir(const Json& args) {
  Result<fs::path, std::string> path = picked_path(args);
  if (!path) return Reply::fail(path.error());
  std::error_code ec;
  // Creates missing parents as well, and a directory that already exists is no error. The
  // error_code form reports failure without throwing.
  fs::create_directories(path.value(), ec);
  if (ec) return Reply::fail("cannot create " + path->string() + ": " + ec.message());
  return Reply::null();
}

Reply open_url(const Json& args) {
  Result<std::string, std::string> url = string_arg(args, "url");
  if (!url) return Reply::fail(url.error());
  Result<std::string, std::string> checked = check_opener_url(url.value());
  if (!checked) return Reply::fail(checked.error());
  auto launched = process::launch({"xdg-open", checked.value()});
  if (!launched) return Reply::fail("cannot start the system browser: " + launched.error());
  return Reply::null();
}

Op sync(Reply (*body)(const Json&)) {
  return [body](const Json& args, Answer answer) { answer(body(args)); };
}

}  // namespace

Result<std::string, std::string> check_opener_url(std::string_view address) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_error_free(error);
    return err(std::string("The address to open is not a valid URL."));
  }
  const bool https = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
  const bool has_user = g_uri_get_userinfo(uri) != nullptr;
  const bool has_host = g_uri_get_host(uri) != nullptr && g_uri_get_host(uri)[0] != '\0';
  // The facts and the text are copied out first, so the parsed address is released once, ahead of
  // the three returns.
  gchar* text = g_uri_to_string(uri);
  std::string normalized = text;
  g_free(text);
  g_uri_unref(uri);
  if (!https || !has_host) return err(std::string("Only https addresses are opened."));
  if (has_user) return err(std::string("An address carrying a user name is not opened."));
  return normalized;
}

void drop_listeners() {
  Subscriptions& s = subscriptions();
  std::lock_guard guard(s.lock);
  s.by_id.clear();
}

bool has_listener(std::string_view event) {
  Subscriptions& s = subscriptions();
  std::lock_guard guard(s.lock);
  // The map is keyed by id, so finding an event name means scanning the values.
  for (const auto& [id, name] : s.by_id) {
    if (name == event) return true;
  }
  return false;
}

OpTable core_ops() {
  return {
      {"event.listen", sync(listen)},
      {"event.unlisten", sync(unlisten)},
      {"fs.readTextFile", sync(read_text_file)},
      {"fs.writeTextFile", sync(write_text_file)},
      {"fs.writeFile", sync(write_file)},
      {"fs.mkdir", sync(make_dir)},
      {"opener.openUrl", sync(open_url)},
      {"app.version", sync([](const Json&) { return Reply::json(app_info::kVersion); })},
  };
}

void run(const OpTable& ops, std::string_view name, const Json& args, Answer answer) {
  auto it = ops.find(std::string(name));
  if (it == ops.end()) {
    answer(Reply::fail("operation " + std::string(name) + " not allowed"));
    return;
  }
  // The operation takes over the callback here and with it the duty to call it.
  it->second(args, std::move(answer));
}

}  // namespace qm_vaviz::shell_ops
