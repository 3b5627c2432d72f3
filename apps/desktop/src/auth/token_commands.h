// The front end's three sign-in commands. Each resolves where the restore marker
// lives, hands the work to its worker on the blocking pool, waits and passes the
// worker's answer on; none keeps state of its own. Apart from the dispatcher's
// argument check they never reject: every failure is an answer with success false.
#pragma once

#include <functional>
#include <string>

#include "auth/bearer_session.h"
#include "auth/token_command_result.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// <application-data folder>/session-restore-disabled, or the resolver's error text.
MarkerArgument session_restore_marker_path(const shell::App& app);

// Runs `worker` as one job on the blocking pool and waits for it. A worker that
// throws or is discarded unrun gives one error record and "Credential worker failed".
TokenCommandResult run_credential_worker(const shell::App& app,
                                         std::function<TokenCommandResult()> worker);

TokenCommandResult get_bearer_token(const shell::App& app);
// A token that is empty after trimming white space is refused before anything else
// (no marker, no worker, no log); otherwise the worker gets it exactly as sent.
TokenCommandResult store_bearer_token(const shell::App& app, const std::string& token);
TokenCommandResult clear_bearer_token(const shell::App& app);

}  // namespace plotvane::app
