/*
 * Loads, persists and deletes bearer tokens by service and account in the secret store, and turns
 * the store's errors into the texts that callers show. Each of the three entry points takes the
 * one shared lock, answers unavailable if that lock is broken, and makes its store call while the
 * guard is still alive. Persisting also checks the token first, so a refused token never reaches
 * the store.
 */
#include "plotvane/platform/credentials.h"

#include <fmt/format.h>

#include "plotvane/platform/secret_store.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::platform {
namespace {

std::unexpected<CredentialError> unavailable() {
  return std::unexpected(
      CredentialError{CredentialError::Kind::unavailable, "Credential access unavailable"});
}

std::unexpected<CredentialError> refused(std::string message) {
  return std::unexpected(CredentialError{CredentialError::Kind::refused, std::move(message)});
}

// The one place where store outcomes become the errors callers show.
std::unexpected<CredentialError> describe(const SecretError& error) {
  using Kind = CredentialError::Kind;
  switch (error.kind) {
    case SecretError::Kind::unavailable:
      return std::unexpected(CredentialError{
          Kind::unavailable,
          fmt::format("Couldn't access platform secure storage: {}", error.message)});
    // The store leaves its message empty for this kind, so the text is fixed here.
    case SecretError::Kind::bad_encoding:
      return std::unexpected(CredentialError{Kind::bad_encoding, "Data is not UTF-8 encoded"});
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case SecretError::Kind::failure:
      break;
  }
  return std::unexpected(CredentialError{
      Kind::failure, fmt::format("Platform secure storage failure: {}", error.message)});
}

}  // namespace

// Built on first use; every caller gets the same object. A holder that leaves by an exception
// marks it broken.
BreakableMutex& credential_store_lock() {
  static BreakableMutex lock;
  return lock;
}

std::expected<std::optional<std::string>, CredentialError> load_bearer_token(
    std::string_view service, std::string_view account) {
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return unavailable();
  auto secret = load_secret(service, account);
  // Only a store error is described; a missing item passes through as nullopt and is not an error.
  if (!secret) return describe(secret.error());
  return std::move(*secret);
}

std::expected<void, CredentialError> persist_bearer_token(std::string_view service,
                                                          std::string_view account,
                                                          std::string_view token) {
  // Tested before the lock is taken: a token that is empty or only white space, such as " \n", is
  // refused even when the lock is broken.
  if (utf8::is_blank(token)) return refused("Empty bearer token");
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return unavailable();
  // The same limit on every platform, so both programs refuse the same tokens.
  if (utf8::count_utf16_units(token) > kMaxBearerTokenUtf16Units)
    return refused(fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                               "password encoded as UTF-16", kMaxBearerTokenUtf16Units * 2));
  // A token that is not UTF-8 could never be read back.
  if (!utf8::is_valid(token)) return refused("Data is not UTF-8 encoded");
  auto stored = store_secret(service, account, token);
  if (!stored) return describe(stored.error());
  return {};
}

std::expected<void, CredentialError> delete_bearer_token(std::string_view service,
                                                         std::string_view account) {
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return unavailable();
  // A pair with no item counts as deleted, so repeating the call succeeds.
  auto deleted = delete_secret(service, account);
  if (!deleted) return describe(deleted.error());
  return {};
}

}  // namespace plotvane::platform
