#include "plotvane/platform/credentials.h"

#include <fmt/format.h>

#include <mutex>

#include "plotvane/platform/secret_store.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::platform {
namespace {

constexpr std::string_view kUnavailable = "Credential access unavailable";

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

// The one place where store outcomes become the texts callers show.
std::string describe(const SecretError& error) {
  switch (error.kind) {
    case SecretError::Kind::unavailable:
      return fmt::format("Couldn't access platform secure storage: {}", error.message);
    case SecretError::Kind::bad_encoding:
      return "Data is not UTF-8 encoded";
    case SecretError::Kind::failure:
      break;
  }
  return fmt::format("Platform secure storage failure: {}", error.message);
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

std::expected<std::optional<std::string>, std::string> load_bearer_token(std::string_view service,
                                                                         std::string_view account) {
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return std::unexpected(std::string(kUnavailable));
  run_fault_hook();
  auto secret = load_secret(service, account);
  if (!secret) return std::unexpected(describe(secret.error()));
  return std::move(*secret);
}

std::expected<void, std::string> persist_bearer_token(std::string_view service,
                                                      std::string_view account,
                                                      std::string_view token) {
  if (utf8::is_blank(token)) return std::unexpected(std::string("Empty bearer token"));
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return std::unexpected(std::string(kUnavailable));
  run_fault_hook();
  // The same limit on every platform, so both programs refuse the same tokens.
  if (utf8::count_utf16_units(token) > kMaxBearerTokenUtf16Units)
    return std::unexpected(fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                                       "password encoded as UTF-16",
                                       kMaxBearerTokenUtf16Units * 2));
  // A token that is not UTF-8 could never be read back.
  if (!utf8::is_valid(token)) return std::unexpected(std::string("Data is not UTF-8 encoded"));
  auto stored = store_secret(service, account, token);
  if (!stored) return std::unexpected(describe(stored.error()));
  return {};
}

std::expected<void, std::string> delete_bearer_token(std::string_view service,
                                                     std::string_view account) {
  auto guard = credential_store_lock().lock();
  if (guard.broken()) return std::unexpected(std::string(kUnavailable));
  run_fault_hook();
  auto deleted = delete_secret(service, account);
  if (!deleted) return std::unexpected(describe(deleted.error()));
  return {};
}

}  // namespace plotvane::platform
