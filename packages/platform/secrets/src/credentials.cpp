#include "plotvane/platform/credentials.h"

#include <fmt/format.h>

#include <mutex>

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

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& fault_hook() {
  static std::function<void()> hook;
  return hook;
}

void run_fault_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = fault_hook();
  }
  if (hook) hook();
}

// The one place where store outcomes become the errors callers show.
std::unexpected<CredentialError> describe(const SecretError& error) {
  using Kind = CredentialError::Kind;
  switch (error.kind) {
    case SecretError::Kind::unavailable:
      return std::unexpected(CredentialError{
          Kind::unavailable,
          fmt::format("Couldn't access platform secure storage: {}", error.message)});
    case SecretError::Kind::bad_encoding:
      return std::unexpected(CredentialError{Kind::bad_encoding, "Data is not UTF-8 encoded"});
    case SecretError::Kind::failure:
      break;
  }
  return std::unexpected(CredentialError{
      Kind::failure, fmt::format("Platform secure storage failure: {}", error.message)});
}

}  // namespace

BreakableMutex& credential_store_lock() {
  static BreakableMutex lock;
  return lock;
}

void set_credential_fault_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  fault_hook() = std::move(hook);
}

std::expected<std::optional<std::string>, CredentialError> load_bearer_token(
    std::string_view service, std::string_view account) {
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return unavailable();
  run_fault_hook();
  auto secret = load_secret(service, account);
  if (!secret) return describe(secret.error());
  return std::move(*secret);
}

std::expected<void, CredentialError> persist_bearer_token(std::string_view service,
                                                          std::string_view account,
                                                          std::string_view token) {
  if (utf8::is_blank(token)) return refused("Empty bearer token");
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return unavailable();
  run_fault_hook();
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
  run_fault_hook();
  auto deleted = delete_secret(service, account);
  if (!deleted) return describe(deleted.error());
  return {};
}

}  // namespace plotvane::platform
