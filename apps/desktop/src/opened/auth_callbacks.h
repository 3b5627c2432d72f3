// Sign-in callback links ("plotvane://...") wait here until the front end collects
// them; each arrival nudges a window with "auth-callback" and brings it forward.
// The queue is only the transport: the front end treats a callback as a sign-in result
// only when it matches a sign-in it started (one-time state, PKCE for a code exchange).
#pragma once

#include <string>
#include <vector>

#include "ipc/call.h"
#include "plotvane/shell/app.h"
#include "plotvane/shell/pools.h"

namespace plotvane::app {

inline constexpr const char* kAuthCallbacksTarget = "native_lib::auth_callbacks";

// Queues the URL unless it is already pending, then schedules one delivery on the
// blocking pool (also for a duplicate). Never touches a window on the caller's thread.
// The handle of the delivery task; callers may drop it.
shell::JoinHandle<std::monostate> queue_auth_callback(const shell::App& app,
                                                      const std::string& url);

// Emits "auth-callback" (null) to "main", else the first webview window, then
// un-minimises and focuses it. Failures are ignored.
void deliver_auth_callback(const shell::App& app);

// Drains the queue in arrival order; empty when the lock is broken.
std::vector<std::string> take_auth_callbacks(const shell::App& app);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

Outcome take_pending_auth_callbacks(const shell::App& app);

}  // namespace plotvane::app::commands
