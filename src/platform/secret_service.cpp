#include "platform/secret_service.hpp"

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

}  // namespace

Result<std::optional<SecretString>, std::string> lookup(std::string_view service_name, std::string_view account) {
  auto service = service_handle();
  if (!service) return err(service.error());
  Attributes attributes(service_name, account);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service.value(), schema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_object_unref(service.value());
  if (error != nullptr) return err(take_message(error, "the secret store cannot be searched"));

  const guint count = g_list_length(items);
  Result<std::optional<SecretString>, std::string> result = std::optional<SecretString>();
  if (count > 1) {
    result = err(std::string("more than one entry in the secret store matches ") + std::string(account));
  } else if (count == 1) {
    auto* item = SECRET_ITEM(items->data);
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (value == nullptr) {
      result = err(std::string("the secret store is locked"));
    } else {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (!g_utf8_validate_len(bytes, length, nullptr)) {
        result = err(std::string("the stored secret is not valid UTF-8 text"));
      } else {
        result = std::optional<SecretString>(SecretString(bytes, length));
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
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
