// The process's sign-in session: one cache of the bearer token for the life of the
// process, kept across restarts in the credential store and guarded by the restore
// marker. Three workers, one behind each token command; each may block and holds the
// cache lock for its whole run. Lock order: the cache lock, then the credential
// store's own lock (taken inside each store call); nothing else is locked meanwhile.
//
// Order on disk, shared with the command-line tool: the marker is written before
// every change of the stored entry and removed only after a sign-in stored its token,
// so a signed-out or half-stored session never comes back at the next start.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_command_result.h"
#include "errors/desktop_error.h"

namespace plotvane::app {

inline constexpr std::string_view kAuthTarget = "native_lib::auth";

// The marker's path, or the text of why the application-data folder is unknown.
using MarkerArgument = Result<std::filesystem::path>;

class BearerSessionCache {
 public:
  // Tests inspect the fields; workers change them under the lock only.
  struct Fields {
    bool restore_attempted = false;
    std::optional<std::string> session_token;
    bool persisted = false;
    std::optional<std::string> last_error;
    bool operator==(const Fields&) const = default;
  };

  Fields snapshot();

 private:
  friend TokenCommandResult restore_bearer_session(MarkerArgument, BearerSessionCache&);
  friend TokenCommandResult clear_bearer_session(MarkerArgument, BearerSessionCache&);
  friend TokenCommandResult store_bearer_session(MarkerArgument, std::string, BearerSessionCache&);

  // A plain mutex: a worker that fails inside releases it and the next goes on.
  std::mutex mutex_;
  Fields fields_;
};

// The one cache of the process.
BearerSessionCache& bearer_session_cache();

// The first call of a process restores the stored token (unless the marker is
// there); every call answers from the cache.
TokenCommandResult restore_bearer_session(MarkerArgument marker,
                                          BearerSessionCache& cache = bearer_session_cache());
// Signs the process out whatever happens; then marker, then delete. Always success.
TokenCommandResult clear_bearer_session(MarkerArgument marker,
                                        BearerSessionCache& cache = bearer_session_cache());
// Marker, store the token as given, remove the marker; a token that could not be
// stored is kept in memory. The answer never holds the token.
TokenCommandResult store_bearer_session(MarkerArgument marker, std::string token,
                                        BearerSessionCache& cache = bearer_session_cache());

}  // namespace plotvane::app
