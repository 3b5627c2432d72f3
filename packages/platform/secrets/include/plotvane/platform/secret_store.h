// The user's secret store (Secret Service over D-Bus, through libsecret): one UTF-8
// secret per (service, account) pair. Nothing ever prompts: a locked item or
// collection, no default collection, no Secret Service or no D-Bus session is
// "unavailable" at once. There is no plain-file fallback. The library itself is opened
// on the first call.
#pragma once

#include <libsecret/secret.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plotvane::platform {

struct SecretError {
  enum class Kind {
    unavailable,   // the store cannot be reached or is locked
    bad_encoding,  // the stored secret is not UTF-8
    failure,       // any other failure
  };
  Kind kind;
  std::string message;  // the library's own text (empty for bad_encoding)
};

// The one schema of the items: attributes "service" and "account", the schema name not
// matched, so items written by any client with these attributes are found. For callers
// that reach libsecret themselves (test tools); the store's own calls use it too.
const SecretSchema* secret_schema();

// The secret, or nullopt when no such item exists.
std::expected<std::optional<std::string>, SecretError> load_secret(std::string_view service,
                                                                   std::string_view account);
// Creates or replaces the item; the secret is stored exactly as given.
std::expected<void, SecretError> store_secret(std::string_view service, std::string_view account,
                                              std::string_view secret);
// Removes the item; no such item is success.
std::expected<void, SecretError> delete_secret(std::string_view service, std::string_view account);

}  // namespace plotvane::platform
