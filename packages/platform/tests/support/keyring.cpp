/*
 * Lets tests look into the running Secret Service through libsecret, apart from the code under
 * test, and gives them service names that do not collide. Failures are thrown as exceptions with
 * the library's own text.
 */
#include "support/keyring.h"

#include <libsecret/secret.h>

#include <stdexcept>

#include "plotvane/platform/random.h"

namespace plotvane::platform::testing {

int count_secret_items(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (secret_service == nullptr) throw std::runtime_error(error->message);
  // Created without free functions, so the table only borrows the strings, which outlive it.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // Without SECRET_SEARCH_ALL the search stops at the first match, and a duplicate would go
  // unseen.
  GList* items = secret_service_search_sync(secret_service, nullptr, attrs, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_hash_table_unref(attrs);
  g_object_unref(secret_service);
  // No match is a null list without an error, so only error tells a failure from a count of 0.
  if (error != nullptr) throw std::runtime_error(error->message);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

std::string unique_service(const std::string& test_name) {
  return "test." + test_name + "." + random_hex(8);
}

}  // namespace plotvane::platform::testing
