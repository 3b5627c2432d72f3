// The secret store on the Secret Service, through libsecret. Every call is made so
// that it can never show a prompt: items and collections are used only when they are
// already unlocked, and a locked one answers "unavailable" at once.
//
// libsecret (and GLib, GIO, D-Bus under it) is opened on the first call, not by the
// loader at start: most commands of the programs never touch the store. A system
// without the library answers "unavailable".
#include "plotvane/platform/secret_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "linux/system_calls.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/shared_library.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::platform {
namespace {

using Kind = SecretError::Kind;

// The library's entry points, bound once.
struct Api {
  // Each decltype takes its pointer type from the library's header, so a pointer cannot drift from
  // the declared signature. The operand is not evaluated, so naming a function here does not make
  // the program link against it.
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_service_search_sync) service_search_sync = nullptr;
  decltype(&secret_item_get_locked) item_get_locked = nullptr;
  decltype(&secret_item_get_secret) item_get_secret = nullptr;
  decltype(&secret_item_create_sync) item_create_sync = nullptr;
  decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
  decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
  decltype(&secret_error_get_quark) error_quark = nullptr;
  decltype(&g_dbus_error_quark) dbus_error_quark = nullptr;
  decltype(&g_dbus_proxy_get_object_path) proxy_object_path = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_hash_table_new) hash_table_new = nullptr;
  decltype(&g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&g_str_hash) str_hash = nullptr;
  decltype(&g_str_equal) str_equal = nullptr;
  decltype(&g_list_free_full) list_free_full = nullptr;
  std::string error;  // empty once every entry point is bound
};

const Api& api() {
  static const Api bound = [] {
    Api a;
    // Static because the bound pointers outlive this lambda: they point into the library, which
    // has to stay open as long as they can be called.
    static SharedLibrary library("libsecret-1.so.0");
    // The chain stops at the first name that cannot be bound and leaves the later pointers null.
    // One missing name therefore makes the whole table unusable, and connect() checks the error
    // text before it calls through any pointer.
    const bool ok =
        library.loaded() && library.bind(a.service_get_sync, "secret_service_get_sync") &&
        library.bind(a.service_search_sync, "secret_service_search_sync") &&
        library.bind(a.item_get_locked, "secret_item_get_locked") &&
        library.bind(a.item_get_secret, "secret_item_get_secret") &&
        library.bind(a.item_create_sync, "secret_item_create_sync") &&
        library.bind(a.item_delete_sync, "secret_item_delete_sync") &&
        library.bind(a.value_new, "secret_value_new") &&
        library.bind(a.value_get, "secret_value_get") &&
        library.bind(a.value_unref, "secret_value_unref") &&
        library.bind(a.collection_for_alias_sync, "secret_collection_for_alias_sync") &&
        library.bind(a.collection_get_locked, "secret_collection_get_locked") &&
        library.bind(a.error_quark, "secret_error_get_quark") &&
        library.bind(a.dbus_error_quark, "g_dbus_error_quark") &&
        library.bind(a.proxy_object_path, "g_dbus_proxy_get_object_path") &&
        library.bind(a.error_free, "g_error_free") &&
        library.bind(a.object_unref, "g_object_unref") &&
        library.bind(a.hash_table_new, "g_hash_table_new") &&
        library.bind(a.hash_table_insert, "g_hash_table_insert") &&
        library.bind(a.hash_table_unref, "g_hash_table_unref") &&
        library.bind(a.str_hash, "g_str_hash") && library.bind(a.str_equal, "g_str_equal") &&
        library.bind(a.list_free_full, "g_list_free_full");
    if (!ok) a.error = library.error();
    return a;
  }();
  return bound;
}

// The deleters here call through api(), so they may only run once binding has succeeded.
// unique_ptr skips its deleter for a null pointer, so empty results need no check.
struct GErrorFree {
  void operator()(GError* e) const { api().error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { api().object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { api().hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { api().value_unref(v); }
};
// A search result owns its links and one reference to each item; both are released here. Item
// pointers taken from the list are valid only while the list lives.
struct ListFree {
  void operator()(GList* l) const { api().list_free_full(l, api().object_unref); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of the raw error and copies its text before it is freed. A null error is allowed
// and gives "unknown error" with the fallback kind. A locked object or an unreachable bus service
// becomes unavailable whatever the fallback is; the domain is compared before the code because
// codes are unique only within their domain.
SecretError error_of(GError* raw, Kind fallback) {
  std::unique_ptr<GError, GErrorFree> error(raw);
  const std::string message = error ? error->message : "unknown error";
  if (error && error->domain == api().error_quark() && error->code == SECRET_ERROR_IS_LOCKED)
    return {Kind::unavailable, message};
  if (error && error->domain == api().dbus_error_quark() &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
       error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
       error->code == G_DBUS_ERROR_DISCONNECTED))
    return {Kind::unavailable, message};
  return {fallback, message};
}

// Every request to the service first passes the platform's call table, so that a test can
// fail the N-th one: the failure is the request's own, with the system's text of its errno.
std::optional<SecretError> refused_request(Kind kind) {
  // Zero lets the request go ahead. Otherwise errno is read straight away, before another call can
  // change it.
  if (system_calls::table.before_secret_call() == 0) return std::nullopt;
  return SecretError{kind, os_error_text(errno)};
}

// GLib would try to autolaunch a bus (and may hang on an X server) when no session bus
// address is known or the address asks for it; then the store is simply unavailable.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The address may be a list, so "autolaunch:" is looked for anywhere in it:
  // "unix:path=/tmp/a;autolaunch:" is turned down although its first entry is an ordinary socket.
  // A set address decides alone; the runtime directory is not tried after it.
  if (address != nullptr && address[0] != '\0')
    return std::string_view(address).find("autolaunch:") == std::string_view::npos;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  // With no address set, the bus is expected at the usual place, for example /run/user/1000/bus
  // when XDG_RUNTIME_DIR is /run/user/1000. A plain file of that name does not count; it has to be
  // a socket.
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// First step of load, store and delete. The order matters: the entry points must be known to be
// bound before one is called, and the bus must be known before GLib looks for it. The caller owns
// the returned reference and keeps it for the length of its operation.
std::expected<GPtr<SecretService>, SecretError> connect() {
  if (!api().error.empty()) return std::unexpected(SecretError{Kind::unavailable, api().error});
  if (!session_bus_known())
    return std::unexpected(SecretError{Kind::unavailable, "no D-Bus session bus is available"});
  if (auto refused = refused_request(Kind::unavailable)) return std::unexpected(*refused);
  GError* error = nullptr;
  SecretService* service = api().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  // The fallback is unavailable here, unlike in the later requests: any failure to get the service
  // or open its session means the store cannot be reached.
  if (service == nullptr) return std::unexpected(error_of(error, Kind::unavailable));
  return GPtr<SecretService>(service);
}

// The two attributes of an item; the table borrows the strings held beside it.
class Attributes {
 public:
  // Copies both views, since the table needs zero-terminated strings and a string_view need not
  // end in one. The object must stay where it was built: a short string keeps its characters
  // inside itself, so moving it would leave the table pointing at the old place.
  Attributes(std::string_view service, std::string_view account)
      : service_(service),
        account_(account),
        table_(api().hash_table_new(api().str_hash, api().str_equal)) {
    api().hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    api().hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  GHashTable* get() const { return table_.get(); }

 private:
  // The strings are declared before the table, so they are built before it borrows them and
  // destroyed after it is gone.
  std::string service_;
  std::string account_;
  std::unique_ptr<GHashTable, HashUnref> table_;
};

// Items of (service, account) across all collections, never unlocking anything.
std::expected<std::unique_ptr<GList, ListFree>, SecretError> search(SecretService* service,
                                                                    std::string_view name,
                                                                    std::string_view account,
                                                                    bool load_secrets) {
  if (auto refused = refused_request(Kind::failure)) return std::unexpected(*refused);
  Attributes attrs(name, account);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the service would return one match at most, and store and delete
  // need to see the duplicates. SECRET_SEARCH_UNLOCK is left out on purpose: locked items come
  // back still locked, and each caller checks for them.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* items =
      api().service_search_sync(service, secret_schema(), attrs.get(), flags, nullptr, &error);
  // The error decides, not the list: a null list without an error is a successful search that
  // found nothing.
  if (error != nullptr) return std::unexpected(error_of(error, Kind::failure));
  return std::unique_ptr<GList, ListFree>(items);
}

// Whether two items are the same D-Bus object (an item is a GDBusProxy).
bool same_object(SecretItem* a, SecretItem* b) {
  const char* path_a = api().proxy_object_path(reinterpret_cast<GDBusProxy*>(a));
  const char* path_b = api().proxy_object_path(reinterpret_cast<GDBusProxy*>(b));
  // Compares the text of the paths, since two proxies for one object can be different pointers. An
  // item without a path matches nothing.
  return path_a != nullptr && path_b != nullptr && std::string_view(path_a) == path_b;
}

SecretError locked() {
  return {Kind::unavailable, "the secret is locked"};
}

}  // namespace

// One item per (service, account); the schema name is not matched so that items
// written by any client with these two attributes are found.
const SecretSchema* secret_schema() {
  // Static, so the returned pointer stays valid for every caller. The entry with the null name
  // ends the attribute list.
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

std::expected<std::optional<std::string>, SecretError> load_secret(std::string_view name,
                                                                   std::string_view account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, true);
  if (!items) return std::unexpected(items.error());
  // No match is a success with an empty optional, which differs from an item whose secret is the
  // empty string.
  if (!*items) return std::optional<std::string>();
  // Only the first match is read. If it is locked the call answers unavailable and does not go on
  // to the next one.
  auto* item = static_cast<SecretItem*>((*items)->data);
  if (api().item_get_locked(item)) return std::unexpected(locked());
  std::unique_ptr<SecretValue, ValueUnref> value(api().item_get_secret(item));
  // The search asked for secrets to be loaded, so an item that still has none is reported like a
  // locked one.
  if (!value) return std::unexpected(locked());
  gsize length = 0;
  const gchar* bytes = api().value_get(value.get(), &length);
  // Copied by length, so zero bytes inside the secret survive, and the copy outlives the value
  // that is released on return.
  std::string text(bytes, length);
  if (!utf8::is_valid(text)) return std::unexpected(SecretError{Kind::bad_encoding, ""});
  return std::optional<std::string>(std::move(text));
}

// Works in the order check, write, tidy up. The default collection and every existing item of the
// pair are checked for locks first, so a lock found there leaves the store as it was. Then the new
// item is written, and only after that are the old ones removed, so a failed write does not cost
// the user the earlier secret.
std::expected<void, SecretError> store_secret(std::string_view name, std::string_view account,
                                              std::string_view secret) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  if (auto refused = refused_request(Kind::failure)) return std::unexpected(*refused);
  // Shared by the calls below. GLib needs it null on entry to each, which holds because every
  // failure returns at once.
  GError* error = nullptr;
  GPtr<SecretCollection> collection(api().collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return std::unexpected(error_of(error, Kind::failure));
  // Null without an error means that no collection carries the default alias.
  if (!collection) return std::unexpected(SecretError{Kind::unavailable, "no default collection"});
  if (api().collection_get_locked(collection.get()))
    return std::unexpected(SecretError{Kind::unavailable, "the default collection is locked"});

  // Items of this pair elsewhere (another collection) would shadow the new one on load.
  auto existing = search(service->get(), name, account, false);
  if (!existing) return std::unexpected(existing.error());
  for (GList* l = existing->get(); l != nullptr; l = l->next) {
    if (api().item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
  }

  Attributes attrs(name, account);
  // The length is passed because the view need not be zero-terminated.
  std::unique_ptr<SecretValue, ValueUnref> value(
      api().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The name that keyring programs show, account first: service "plotvane" and account "main" give
  // "main.plotvane".
  const std::string label = std::string(account) + "." + std::string(name);
  if (auto refused = refused_request(Kind::failure)) return std::unexpected(*refused);
  // The replace flag overwrites an item with the same attributes in this collection only, which is
  // why copies in other collections need the loop below.
  GPtr<SecretItem> item(api().item_create_sync(collection.get(), secret_schema(), attrs.get(),
                                               label.c_str(), value.get(),
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  if (!item) return std::unexpected(error_of(error, Kind::failure));
  // Older duplicates outside the default collection go, so exactly one item remains.
  for (GList* l = existing->get(); l != nullptr; l = l->next) {
    auto* old = static_cast<SecretItem*>(l->data);
    // A replaced item is also in the earlier search result. Say the search found /a/1 in the
    // default collection and /b/4 in another, and the write replaced /a/1: the loop skips /a/1,
    // which now holds the new secret, and deletes /b/4.
    if (same_object(old, item.get())) continue;
    if (auto refused = refused_request(Kind::failure)) return std::unexpected(*refused);
    // A failure here is returned as an error although the new secret is already stored.
    if (!api().item_delete_sync(old, nullptr, &error))
      return std::unexpected(error_of(error, Kind::failure));
  }
  return {};
}

// Deletes every match in every collection, not just the one load_secret would read. With no match
// neither loop runs and the call succeeds.
std::expected<void, SecretError> delete_secret(std::string_view name, std::string_view account) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), name, account, false);
  if (!items) return std::unexpected(items.error());
  // A full pass before the first delete, so one locked item stops the call while all of them are
  // still there.
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    if (api().item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
  }
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    // Passed once per item, so a test can make a later delete fail after earlier ones have gone
    // through.
    if (auto refused = refused_request(Kind::failure)) return std::unexpected(*refused);
    GError* error = nullptr;
    if (!api().item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return std::unexpected(error_of(error, Kind::failure));
  }
  return {};
}

}  // namespace plotvane::platform
