/*
 * Keeps sign-in links in a shared list guarded by a mutex until the front end takes them. A link
 * is queued first and its delivery is scheduled afterwards, so a window that reacts to the event
 * finds the link already waiting. The event itself carries no link; draining the list is how the
 * text reaches the front end.
 */
#include "opened/auth_callbacks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "plotvane/shell/log.h"
#include "state/managed_states.h"

namespace plotvane::app {

shell::JoinHandle<std::monostate> queue_auth_callback(const shell::App& app,
                                                      const std::string& url) {
  auto state = app.state<AuthCallbacks>();
  {
    auto guard = state->mutex.lock();
    if (!guard.broken() &&
        std::find(state->urls.begin(), state->urls.end(), url) == state->urls.end()) {
      state->urls.push_back(url);
      // Only the count: the URL may carry a code or a token.
      shell::log_info(kAuthCallbacksTarget, "[native-auth] Callback queued; pending={}",
                      state->urls.size());
    }
  }
  // The task copies app, so it does not depend on the caller's reference still being valid when it
  // runs.
  return app.blocking_pool().spawn([app] { deliver_auth_callback(app); });
}

void deliver_auth_callback(const shell::App& app) {
  std::string label = "main";
  std::string window_label = "main";
  if (!app.webview("main")) {
    auto records = app.webview_records();
    if (records.empty()) return;  // the URL waits for the next take
    label = records.front().label;
    window_label = records.front().window;
  }
  (void)app.emit_to(label, "auth-callback", "null");
  shell::Window window(app.core(), window_label);
  (void)window.unminimize();
  (void)window.set_focus();
}

std::vector<std::string> take_auth_callbacks(const shell::App& app) {
  auto state = app.state<AuthCallbacks>();
  auto guard = state->mutex.lock();
  if (guard.broken()) return {};
  std::vector<std::string> out(std::make_move_iterator(state->urls.begin()),
                               std::make_move_iterator(state->urls.end()));
  // Moving the strings out leaves their emptied slots in the list; without the clear, the next
  // take would return them again.
  state->urls.clear();
  return out;
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

Outcome take_pending_auth_callbacks(const shell::App& app) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return JsonAnswer{nlohmann::json(take_auth_callbacks(app))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace plotvane::app::commands
