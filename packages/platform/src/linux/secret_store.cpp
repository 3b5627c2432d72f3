// The secret store on the Secret Service, through libsecret. Every call is made so
// that it can never show a prompt: items and collections are used only when they are
// already unlocked, and a locked one answers "unavailable" at once.
#include "plotvane/platform/secret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "plotvane/platform/utf8.h"

namespace plotvane::platform {
namespace {

using Kind = SecretError::Kind;

// One item per (service, account); the schema name is not matched so that items
// written by any client with these two attributes are found.
const SecretSchema* schema() {
  // Static because callers get a pointer to it. The entry with a null name ends the attribute
  // list.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// These deleters let unique_ptr own GLib and libsecret objects. unique_ptr skips the deleter for a
// null pointer, which g_error_free and g_object_unref do not accept.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ListFree {
  // Drops the reference on each item along with the list, so an item pointer taken from the list
  // is valid only as long as the list.
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of `raw`, which may be null. A locked item or an unreachable service becomes
// `unavailable` whatever the fallback: G_DBUS_ERROR_SERVICE_UNKNOWN with a fallback of `failure`
// still gives `unavailable`. Other errors get the fallback.
SecretError error_of(GError* raw, Kind fallback) {
  std::unique_ptr<GError, GErrorFree> error(raw);
  const std::string message = error ? error->message : "unknown error";
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
    return {Kind::unavailable, message};
  if (error && error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
       error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
       error->code == G_DBUS_ERROR_DISCONNECTED))
    return {Kind::unavailable, message};
  return {fallback, message};
}

// GLib would try to autolaunch a bus (and may hang on an X server) when no session bus
// address is known or the address asks for it; then the store is simply unavailable.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The whole string is searched because an address may list several entries, as in
  // "unix:path=/x;autolaunch:", and GLib tries them in turn.
  if (address != nullptr && address[0] != '\0')
    return std::string_view(address).find("autolaunch:") == std::string_view::npos;
  // Without an address GLib falls back to the socket "bus" in this folder, so the same place is
  // looked at here.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The bus check must come before the first libsecret call, since that call is what connects. The
// session is opened here too, as secrets travel through it. The caller owns the returned
// reference.
std::expected<GPtr<SecretService>, SecretError> connect() {
  if (!session_bus_known())
    return std::unexpected(SecretError{Kind::unavailable, "no D-Bus session bus is available"});
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return std::unexpected(error_of(error, Kind::unavailable));
  return GPtr<SecretService>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributes(std::string_view service,
                                                  std::string_view account) {
  // The table frees its keys and values with g_free, so it needs copies of its own, and g_strndup
  // adds the terminator that a string_view may lack.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  return std::unique_ptr<GHashTable, HashUnref>(table);
}

// Items of (service, account) across all collections, never unlocking anything.
std::expected<std::unique_ptr<GList, ListFree>, SecretError> search(SecretService* service,
                                                                    std::string_view name,
                                                                    std::string_view account,
                                                                    bool load_secrets) {
  auto attrs = attributes(name, account);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL only one match would come back, and the callers that remove
  // duplicates would miss the rest. The unlock flag is left out, so locked items are returned
  // still locked.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* items = secret_service_search_sync(service, schema(), attrs.get(), flags, nullptr, &error);
  // A null list is also the normal answer for no match, so only `error` tells a failure.
  if (error != nullptr) return std::unexpected(error_of(error, Kind::failure));
  return std::unique_ptr<GList, ListFree>(items);
}

SecretError locked() {
  return {Kind::unavailable, "the secret is locked"};
}

}  // namespace

// An empty optional means that no item exists, which differs from an error: a locked item or a
// missing service is reported as `unavailable`.
std::expected<std::optional<std::string>, SecretError> load_secret(std::string_view name,
                                                                   std::string_view account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, true);
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<std::string>();
  // Only the head of the list is looked at, so a locked first item gives an error even when others
  // follow.
  auto* item = static_cast<SecretItem*>((*items)->data);
  if (secret_item_get_locked(item)) return std::unexpected(locked());
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  // An item can be unlocked and still carry no loaded secret; that is answered like a locked one.
  if (!value) return std::unexpected(locked());
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The length bounds the copy, not a terminator, so zero bytes inside the secret are kept.
  std::string text(bytes, length);
  if (!utf8::is_valid(text)) return std::unexpected(SecretError{Kind::bad_encoding, ""});
  return std::optional<std::string>(std::move(text));
}

// Checks all locks first, then writes the new item, and deletes duplicates last. A failure up to
// the write therefore removes no old item, while a failed delete returns an error although the new
// secret is already stored.
std::expected<void, SecretError> store_secret(std::string_view name, std::string_view account,
                                              std::string_view secret) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  GError* error = nullptr;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return std::unexpected(error_of(error, Kind::failure));
  // A null collection without an error means that the default alias points nowhere, hence the two
  // separate checks.
  if (!collection) return std::unexpected(SecretError{Kind::unavailable, "no default collection"});
  if (secret_collection_get_locked(collection.get()))
    return std::unexpected(SecretError{Kind::unavailable, "the default collection is locked"});

  // Items of this pair elsewhere (another collection) would shadow the new one on load.
  auto existing = search(service->get(), name, account, false);
  if (!existing) return std::unexpected(existing.error());
  for (GList* l = existing->get(); l != nullptr; l = l->next) {
    // A locked match could not be deleted below without a prompt, so it stops the call before
    // anything is written.
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
  }

  auto attrs = attributes(name, account);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The label is for display, as searches go by the attributes. Account "me" and name "app" give
  // "me.app".
  const std::string label = std::string(account) + "." + std::string(name);
  // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes in this collection,
  // where a plain create would add a second one.
  GPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attrs.get(),
                                                label.c_str(), value.get(),
                                                SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  if (!item) return std::unexpected(error_of(error, Kind::failure));
  // Older duplicates outside the default collection go, so exactly one item remains.
  for (GList* l = existing->get(); l != nullptr; l = l->next) {
    auto* old = static_cast<SecretItem*>(l->data);
    // A replaced item can keep its D-Bus path and so also be in the earlier list; deleting it
    // would lose the secret just stored. Paths are compared because two proxy objects can stand
    // for the same item.
    if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(old)),
                  g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()))) == 0)
      continue;
    // `error` is still null here, as each earlier failure has returned; GLib requires that of an
    // error pointer passed in.
    if (!secret_item_delete_sync(old, nullptr, &error))
      return std::unexpected(error_of(error, Kind::failure));
  }
  return {};
}

// No match counts as success, so the call can be repeated. The first loop looks for locks before
// anything is deleted, so a locked item leaves the others in place; a delete that fails midway
// does not bring back those already gone.
std::expected<void, SecretError> delete_secret(std::string_view name, std::string_view account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, false);
  if (!items) return std::unexpected(items.error());
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
  }
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return std::unexpected(error_of(error, Kind::failure));
  }
  return {};
}

}  // namespace plotvane::platform
