#include "platform/secret_service.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace qm_vaviz::secret_service {
namespace {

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

}  // namespace

// Two calls on the service's open session: the search by attributes, then the
// secret of the one item found, by its path (no item objects, so no property
// loading or signal subscriptions). A locked item is unlocked first.
Result<std::optional<SecretString>, std::string> lookup(std::string_view service_name, std::string_view account) {
  auto service = service_handle();
  if (!service) return err(service.error());
  Attributes attributes(service_name, account);
  PathList unlocked;
  PathList locked;
  GError* error = nullptr;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(service.value(), schema(), attributes.table,
                                                                      nullptr, &unlocked.paths, &locked.paths, &error);
  Result<std::optional<SecretString>, std::string> result = std::optional<SecretString>();
  if (!searched) {
    result = err(take_message(error, "the secret store cannot be searched"));
  } else if (unlocked.size() + locked.size() > 1) {
    result = err(std::string("more than one entry in the secret store matches ") + std::string(account));
  } else if (unlocked.size() + locked.size() == 1) {
    const gchar* path = unlocked.size() == 1 ? unlocked.paths[0] : locked.paths[0];
    if (locked.size() == 1 && !unlock_item(service.value(), path)) {
      result = err(std::string("the secret store is locked"));
    } else {
      result = text_of(secret_at(service.value(), path));
    }
  }
  g_object_unref(service.value());
  return result;
}

Result<Unit, std::string> store(std::string_view service_name, std::string_view account, std::string_view value) {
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
  if (!stored) return err(take_message(error, "the secret store refused the entry"));
  return Unit{};
}

Result<Unit, std::string> clear(std::string_view service_name, std::string_view account) {
  auto service = service_handle();
  if (!service) return err(service.error());
  Attributes attributes(service_name, account);
  GError* error = nullptr;
  secret_service_clear_sync(service.value(), schema(), attributes.table, nullptr, &error);
  g_object_unref(service.value());
  if (error != nullptr) return err(take_message(error, "the secret store refused to remove the entry"));
  return Unit{};
}

}  // namespace qm_vaviz::secret_service
