// The sign-in bearer token in the user's secret store, shared by the desktop
// application and the command-line tool: both address the same item and refuse the
// same tokens. Every operation runs under CredentialStoreLock, the innermost lock of
// its callers; once a holder has failed abnormally, every later call answers
// "Credential access unavailable". Each error carries its display text. The token is
// never logged.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "plotvane/platform/breakable_mutex.h"

namespace plotvane::platform {

struct CredentialError {
  enum class Kind {
    unavailable,   // the store cannot be reached, or an earlier holder broke the lock
    refused,       // a token the store does not take (blank, too long, not UTF-8)
    bad_encoding,  // the stored token is not UTF-8
    failure,       // any other failure of the store
  };
  Kind kind;
  std::string message;  // the display text

  // Compares the display text.
  friend bool operator==(const CredentialError& error, std::string_view text) {
    return error.message == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const CredentialError& error) {
    return out << error.message;
  }
};

// The longest token, in UTF-16 code units (a character outside the BMP counts 2).
inline constexpr std::size_t kMaxBearerTokenUtf16Units = 1280;

// The token as stored (not trimmed), nullopt when none is stored, or an error.
std::expected<std::optional<std::string>, CredentialError> load_bearer_token(
    std::string_view service, std::string_view account);
// Stores `token` exactly as given. A blank token answers "Empty bearer token" without
// taking the lock; a token longer than the limit is refused with "Attribute 'password
// encoded as UTF-16' is longer than platform limit of 2560 chars" and the stored
// token stays.
std::expected<void, CredentialError> persist_bearer_token(std::string_view service,
                                                          std::string_view account,
                                                          std::string_view token);
// Removes the token; nothing stored is success.
std::expected<void, CredentialError> delete_bearer_token(std::string_view service,
                                                         std::string_view account);

// The lock itself (for tests and for callers that need to know whether it broke).
BreakableMutex& credential_store_lock();

}  // namespace plotvane::platform
