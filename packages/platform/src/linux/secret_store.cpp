#include "plotvane/platform/secret_store.h"

namespace plotvane::platform {

std::expected<std::optional<std::string>, SecretError> load_secret(std::string_view, std::string_view) {
  return std::unexpected(SecretError{SecretError::Kind::unavailable, "not built yet"});
}
std::expected<void, SecretError> store_secret(std::string_view, std::string_view, std::string_view) {
  return std::unexpected(SecretError{SecretError::Kind::unavailable, "not built yet"});
}
std::expected<void, SecretError> delete_secret(std::string_view, std::string_view) {
  return std::unexpected(SecretError{SecretError::Kind::unavailable, "not built yet"});
}

}  // namespace plotvane::platform
