#include "platform/secret_service.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace qm_vaviz::secret_service {
namespace {

// The calls lookups have made to the service's items (searches, unlocks, secrets).
std::atomic<std::size_t> calls{0};

const SecretSchema* schema() {
  static const SecretSchema* instance =
      secret_schema_new("com.quillmarn.PlorvexApi.Secret", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, "target",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "application", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return instance;
}

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  Attributes(std::string_view service, std::string_view account) {
    add("service", service);
    add("username", account);
    add("target", "default");
  }
  ~Attributes() { g_hash_table_unref(table); }
  void add(const char* name, std::string_view value) {
    g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
  }
};

std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return message;
}

Result<SecretService*, std::string> service_handle() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return err(take_message(error, "the secret store cannot be reached"));
  return service;
}

// A list of D-Bus object paths as the service answers it.
struct PathList {
  gchar** paths = nullptr;
  ~PathList() { g_strfreev(paths); }
  guint size() const { return paths == nullptr ? 0 : g_strv_length(paths); }
};

// Unlocks the one item at `path` (the desktop may ask the user). False when it stays locked.
bool unlock_item(SecretService* service, const gchar* path) {
  ++calls;
  const gchar* wanted[] = {path, nullptr};
  PathList unlocked;
  GError* error = nullptr;
  secret_service_unlock_dbus_paths_sync(service, wanted, nullptr, &unlocked.paths, &error);
  if (error != nullptr) g_error_free(error);
  return unlocked.size() == 1;
}

Result<std::optional<SecretString>, std::string> text_of(SecretValue* value) {
  if (value == nullptr) return err(std::string("the secret store is locked"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  Result<std::optional<SecretString>, std::string> result = std::optional<SecretString>();
  if (!g_utf8_validate_len(bytes, length, nullptr)) {
    result = err(std::string("the stored secret is not valid UTF-8 text"));
  } else {
    result = std::optional<SecretString>(SecretString(bytes, length));
  }
  secret_value_unref(value);
  return result;
}

// The secret of the item at `path`, asked with the item's own GetSecret on the
// service's session and decoded by libsecret. libsecret's
// secret_service_get_secret_for_dbus_path_sync keeps the reply message of
// every call (about 1 KiB each), so the call is made here and its reply freed.
SecretValue* secret_at(SecretService* service, const gchar* path) {
  ++calls;
  const gchar* session = secret_service_get_session_dbus_path(service);
  if (session == nullptr) return nullptr;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.Secret.Item",
      "GetSecret", g_variant_new("(o)", session), G_VARIANT_TYPE("((oayays))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  GVariant* secret = g_variant_get_child_value(reply, 0);
  SecretValue* value = secret_service_decode_dbus_secret(service, secret);
  g_variant_unref(secret);
  g_variant_unref(reply);
  return value;
}

// The items whose attributes match, unlocked and locked.
struct Found {
  PathList unlocked;
  PathList locked;
  guint size() const { return unlocked.size() + locked.size(); }
  const gchar* only() const { return unlocked.size() == 1 ? unlocked.paths[0] : locked.paths[0]; }
  bool holds(const gchar* path) const {
    for (const PathList* list : {&unlocked, &locked}) {
      for (guint i = 0; i < list->size(); ++i) {
        if (g_strcmp0(list->paths[i], path) == 0) return true;
      }
    }
    return false;
  }
};

Result<Unit, std::string> search(SecretService* service, const Attributes& attributes, Found& found) {
  ++calls;
  GError* error = nullptr;
  if (!secret_service_search_for_dbus_paths_sync(service, schema(), attributes.table, nullptr, &found.unlocked.paths,
                                                 &found.locked.paths, &error)) {
    return err(take_message(error, "the secret store cannot be searched"));
  }
  return Unit{};
}

// The value of the one item found, or the failure's message.
Result<std::optional<SecretString>, std::string> read_found(SecretService* service, const Found& found,
                                                            std::string_view account) {
  if (found.size() > 1) return err(std::string("more than one entry in the secret store matches ") + std::string(account));
  if (found.size() == 0) return std::optional<SecretString>();
  if (found.locked.size() == 1 && !unlock_item(service, found.only())) return err(std::string("the secret store is locked"));
  return text_of(secret_at(service, found.only()));
}

// Whether the item at `path` was removed since it was found: a search finds it no more.
bool gone_since(SecretService* service, const Attributes& attributes, const gchar* path) {
  Found again;
  return search(service, attributes, again) && !again.holds(path);
}

// The path of the item each entry was last read from, so that the next read
// asks for its secret at once, without a search: a D-Bus path names an item,
// never its secret. A read there that fails in any way (the item removed,
// locked, the service gone) forgets it and reads with a search again, and so
// does every write or removal of the entry by this program.
class KnownItems {
 public:
  std::optional<std::string> path(const std::string& key) {
    const std::lock_guard guard(mutex_);
    const auto found = paths_.find(key);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }
  void remember(const std::string& key, std::string path) {
    const std::lock_guard guard(mutex_);
    paths_[key] = std::move(path);
  }
  void forget(const std::string& key) {
    const std::lock_guard guard(mutex_);
    paths_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> paths_;
};

KnownItems& known_items() {
  static auto* instance = new KnownItems();  // never destroyed: a read may end at exit
  return *instance;
}

std::string item_key(std::string_view service_name, std::string_view account) {
  std::string key(service_name);
  key.push_back('\0');
  key.append(account);
  return key;
}

// The secret of the item last read for `key`, by its path alone; nothing when
// none is known or the read there fails (it is then forgotten).
std::optional<Result<std::optional<SecretString>, std::string>> read_known(SecretService* service,
                                                                           const std::string& key) {
  const std::optional<std::string> path = known_items().path(key);
  if (!path) return std::nullopt;
  SecretValue* value = secret_at(service, path->c_str());
  if (value == nullptr) {
    known_items().forget(key);
    return std::nullopt;
  }
  return text_of(value);
}

}  // namespace

// The secret of the item last read for the entry, asked by its path: one call.
// Else (none known yet, or that read failed) two calls on the service's open
// session: the search by attributes, then the secret of the one item found,
// by its path (no item objects, so no property loading or signal
// subscriptions). A locked item is unlocked first. An item removed between
// the two (a sign-out while a command reads the session) reads as absent: a
// second search no longer finds it.
Result<std::optional<SecretString>, std::string> lookup(std::string_view service_name, std::string_view account) {
  auto service = service_handle();
  if (!service) return err(service.error());
  const std::string key = item_key(service_name, account);
  if (auto known = read_known(service.value(), key)) {
    g_object_unref(service.value());
    return std::move(*known);
  }
  Attributes attributes(service_name, account);
  Found found;
  Result<std::optional<SecretString>, std::string> result = std::optional<SecretString>();
  if (auto searched = search(service.value(), attributes, found); !searched) {
    result = err(searched.error());
  } else {
    result = read_found(service.value(), found, account);
    if (result && result->has_value() && found.size() == 1) {
      known_items().remember(key, found.only());
    } else if (!result && found.size() == 1 && gone_since(service.value(), attributes, found.only())) {
      result = std::optional<SecretString>();
    }
  }
  g_object_unref(service.value());
  return result;
}

std::size_t calls_made() { return calls.load(); }

Result<Unit, std::string> store(std::string_view service_name, std::string_view account, std::string_view value) {
  known_items().forget(item_key(service_name, account));
  auto service = service_handle();
  if (!service) return err(service.error());
  Attributes attributes(service_name, account);
  attributes.add("application", "qm-vaviz");
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = "Plorvex API: " + std::string(account);
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(service.value(), schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error);
  secret_value_unref(secret);
  g_object_unref(service.value());
  known_items().forget(item_key(service_name, account));  // a read meanwhile may have found the item as it was
  if (!stored) return err(take_message(error, "the secret store refused the entry"));
  return Unit{};
}

Result<Unit, std::string> clear(std::string_view service_name, std::string_view account) {
  known_items().forget(item_key(service_name, account));
  auto service = service_handle();
  if (!service) return err(service.error());
  Attributes attributes(service_name, account);
  GError* error = nullptr;
  secret_service_clear_sync(service.value(), schema(), attributes.table, nullptr, &error);
  g_object_unref(service.value());
  known_items().forget(item_key(service_name, account));
  if (error != nullptr) return err(take_message(error, "the secret store refused to remove the entry"));
  return Unit{};
}

}  // namespace qm_vaviz::secret_service
