/*
 * Keeps the sign-in token in a process-wide cache and in step with the credential store and the
 * marker file. The first restore fills the cache and later ones answer from it, while clearing and
 * storing write the marker before they touch the store. Each worker holds the cache mutex from
 * start to end, so their steps on disk cannot interleave within the process. Failures are kept in
 * last_error, which is how a later restore call still reports them.
 */
#include "auth/bearer_session.h"

#include <chrono>

#include "auth/session_marker.h"
#include "errors/from_layers.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/platform/product.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

namespace {

namespace product = platform::product;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotFound = "Bearer token not found";

// The steady clock does not jump when the system time is set, so the difference is not negative
// and fits the unsigned cast.
uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string_view flag(bool value) {
  return value ? "true" : "false";
}

// The stored token (or none) unless a step fails; the marker blocks the store read.
Result<std::optional<std::string>> restore_outcome(const MarkerArgument& marker) {
  // An unknown path or a failed lookup is an error, not a missing marker: in doubt the store is
  // not read.
  if (!marker) return fail_with(marker.error());
  auto present = session_marker_exists(*marker);
  if (!present) return fail_with(present.error());
  if (*present) {
    shell::log_info(kAuthTarget, "[native-auth] Previous session restore disabled");
    // An empty optional is a success. The caller then sets persisted to true without a token or an
    // error, and the answer reads "Bearer token not found".
    return std::optional<std::string>();
  }
  return from_layer(
      platform::load_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount));
}

// Marker first, so the entry never changes while a start could still restore it.
Result<void> protect(const MarkerArgument& marker) {
  if (!marker) return fail_with(marker.error());
  return write_session_marker(*marker);
}

}  // namespace

BearerSessionCache& bearer_session_cache() {
  static BearerSessionCache cache;
  return cache;
}

BearerSessionCache::Fields BearerSessionCache::snapshot() {
  std::lock_guard lock(mutex_);
  return fields_;
}

TokenCommandResult restore_bearer_session(MarkerArgument marker, BearerSessionCache& cache) {
  std::lock_guard lock(cache.mutex_);
  auto& c = cache.fields_;
  if (!c.restore_attempted) {
    // Set before the store is read, so concurrent first calls restore once.
    c.restore_attempted = true;
    const auto start = Clock::now();
    auto outcome = restore_outcome(marker);
    if (!outcome) {
      shell::log_warn(kAuthTarget,
                      "[native-auth] Secure session restore blocked without prompting: {}",
                      outcome.error());
      // restore_attempted stays true after a failure, so later calls repeat this error without
      // trying the store again.
      c.persisted = false;
      c.last_error = outcome.error().message();
    } else {
      shell::log_info(kAuthTarget,
                      "[native-auth] Secure session restore; token_present={} elapsed_ms={}",
                      flag(outcome->has_value()), elapsed_ms(start));
      c.session_token = std::move(*outcome);
      c.persisted = true;
      c.last_error.reset();
    }
  }
  TokenCommandResult answer;
  answer.success = c.session_token.has_value();
  answer.persisted = c.persisted;
  answer.token = c.session_token;
  // A stored error comes before the "not found" text and can accompany a token. After a sign-in
  // whose token could not be saved, the answer has success true, persisted false, the token and
  // the error.
  if (c.last_error) {
    answer.error = c.last_error;
  } else if (!c.session_token) {
    answer.error = std::string(kNotFound);
  }
  return answer;
}

TokenCommandResult clear_bearer_session(MarkerArgument marker, BearerSessionCache& cache) {
  std::lock_guard lock(cache.mutex_);
  auto& c = cache.fields_;
  // Memory is emptied before any step that can fail, and restore_attempted keeps a later get from
  // reading the old entry back in.
  c.session_token.reset();
  c.restore_attempted = true;
  Result<void> done = protect(marker);
  // Without a marker the delete is skipped, and done still carries the marker's error.
  if (done)
    done = from_layer(
        platform::delete_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount));
  c.persisted = done.has_value();
  c.last_error = done ? std::nullopt : std::optional<std::string>(done.error().message());
  if (c.last_error) {
    shell::log_warn(kAuthTarget,
                    "[native-auth] Secure session deletion blocked without prompting: {}",
                    *c.last_error);
  }
  shell::log_info(kAuthTarget, "[native-auth] Session cleared; persisted={}", flag(c.persisted));
  return TokenCommandResult{true, c.persisted, std::nullopt, c.last_error};
}

TokenCommandResult store_bearer_session(MarkerArgument marker, std::string token,
                                        BearerSessionCache& cache) {
  std::lock_guard lock(cache.mutex_);
  auto& c = cache.fields_;
  const auto start = Clock::now();
  if (auto protected_ = protect(marker); !protected_) {
    // Nothing is stored anywhere and the cache stays as it was.
    shell::log_warn(kAuthTarget,
                    "[native-auth] Cannot protect against restoring a previous session: {}",
                    protected_.error());
    return TokenCommandResult{false, false, std::nullopt, protected_.error().message()};
  }
  Result<void> done = from_layer(
      platform::persist_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount, token));
  // The marker is dereferenced only after protect succeeded, which proves it holds a path. If the
  // removal fails, the token is in the store but persisted is false, because the next start would
  // find the marker and skip the entry.
  if (done) done = remove_session_marker(*marker);
  c.last_error = done ? std::nullopt : std::optional<std::string>(done.error().message());
  c.persisted = done.has_value();
  // Moved only now, since the store call above still needed the text.
  c.session_token = std::move(token);
  c.restore_attempted = true;
  if (c.last_error) {
    shell::log_warn(kAuthTarget,
                    "[native-auth] Secure storage unavailable; using process memory only: {}",
                    *c.last_error);
  }
  shell::log_info(kAuthTarget, "[native-auth] Token accepted; persisted={} elapsed_ms={}",
                  flag(c.persisted), elapsed_ms(start));
  return TokenCommandResult{true, c.persisted, std::nullopt, c.last_error};
}

}  // namespace plotvane::app
