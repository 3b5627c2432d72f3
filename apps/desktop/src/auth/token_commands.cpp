/*
 * Resolves the marker path on the calling thread, then runs the restore, store or clear worker on
 * the blocking pool and waits for its answer. A path that cannot be resolved is handed to the
 * worker as an error instead of ending the command early, so clearing still empties the memory
 * cache.
 */
#include "auth/token_commands.h"

#include "auth/session_marker.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

MarkerArgument session_restore_marker_path(const shell::App& app) {
  auto folder = app.path().app_data_dir();
  if (!folder) return fail_with(folder.error());
  return *folder / std::string(kSessionMarkerName);
}

TokenCommandResult run_credential_worker(const shell::App& app,
                                         std::function<TokenCommandResult()> worker) {
  // The calling thread blocks here, so a job of the same pool would occupy its thread while
  // waiting for another.
  auto result = app.blocking_pool().spawn(std::move(worker)).wait();
  if (result) return std::move(*result);
  // The cause stays out of the log and the answer alike.
  shell::log_error(kAuthTarget, "[native-auth] Credential worker failed");
  return TokenCommandResult{false, false, std::nullopt, std::string("Credential worker failed")};
}

TokenCommandResult get_bearer_token(const shell::App& app) {
  return run_credential_worker(app, [marker = session_restore_marker_path(app)]() mutable {
    return restore_bearer_session(std::move(marker));
  });
}

TokenCommandResult store_bearer_token(const shell::App& app, const std::string& token) {
  if (platform::utf8::is_blank(token)) {
    return TokenCommandResult{false, false, std::nullopt, std::string("Empty bearer token")};
  }
  // The closure owns its copies and is mutable so that they can be moved on into the worker; it is
  // therefore good for one run.
  return run_credential_worker(
      app, [marker = session_restore_marker_path(app), token = std::string(token)]() mutable {
        return store_bearer_session(std::move(marker), std::move(token));
      });
}

TokenCommandResult clear_bearer_token(const shell::App& app) {
  return run_credential_worker(app, [marker = session_restore_marker_path(app)]() mutable {
    return clear_bearer_session(std::move(marker));
  });
}

}  // namespace plotvane::app
