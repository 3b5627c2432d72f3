// The close guard "plotvane-desktop-close": before a registered window closes or the
// application exits, every registered window is asked in turn ("check", then
// "commit") over the event "plotvane-close-check"; only when all approve does the close
// or exit go ahead, otherwise every window of the snapshot is told "cancel".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kCloseGuardPlugin = "plotvane-desktop-close";
inline constexpr std::string_view kCloseCheckEvent = "plotvane-close-check";

// A channel of booleans with room for one value.
class ReplyChannel {
 public:
  // Never blocks; false when a value is already waiting or the receiver is gone.
  bool try_send(bool value);
  // The value, or none after the time-out or when the channel was closed.
  std::optional<bool> receive_for(std::chrono::milliseconds timeout);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> value_;
  bool closed_ = false;
};

struct PendingCloseCheck {
  std::string label;
  std::string id;
  std::shared_ptr<ReplyChannel> reply;
};

struct CloseGuard {
  std::mutex registered_mutex;
  std::set<std::string> registered;
  std::mutex pending_mutex;
  std::optional<PendingCloseCheck> pending;
  std::atomic<bool> checking{false};
  std::atomic<bool> exit_approved{false};
  // The front end's time to answer each phase; tests shorten them.
  std::chrono::milliseconds check_timeout{std::chrono::seconds(180)};
  std::chrono::milliseconds commit_timeout{std::chrono::seconds(3)};
};

// Where a check leads on approval: the application's exit or one window's destruction.
struct CloseTarget {
  std::optional<std::string> label;  // none: the application
};

// The plugin; PLOTVANE_CLOSE_GUARD_TIMEOUTS_MS="<check>,<commit>" shortens the
// time-outs for tests.
std::unique_ptr<shell::Plugin> desktop_close_plugin();

void on_close_guard_event(shell::App& app, shell::RunEvent& event);
void start_close_check(shell::App& app, CloseTarget target);
void run_close_check(shell::App& app, const CloseTarget& target);
bool request_close_phase(shell::App& app, CloseGuard& guard, const std::string& label,
                         std::string_view phase, std::chrono::milliseconds timeout);

// The two commands' handlers.
void register_close_guard(shell::App& app, const shell::Window& window);
void reply_to_close_check(shell::App& app, const shell::Window& window, const std::string& id,
                          bool approved);

// {"id": id, "phase": phase}
std::string close_check_payload(std::string_view id, std::string_view phase);
// A fresh id: 16 lower-case hexadecimal digits of a random 64-bit number.
std::string new_close_check_id();

}  // namespace plotvane::app
