/*
 * Holds back a window's close or an exit with code 0 until the registered windows agree. The
 * plugin's event hook prevents the event and starts a check on the blocking pool, where waiting
 * for answers does not hold up the event handler. That task sends an event to one window at a time
 * and waits on a ReplyChannel, which the reply command fills from another thread. The shared
 * CloseGuard state ties both sides together: one mutex guards the registered labels, another the
 * pending question, and atomic flags mark a running check and an approved exit.
 */
#include "desktop_close/close_guard.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "plotvane/platform/random.h"

namespace plotvane::app {

using namespace std::chrono_literals;

// The first value wins. It is not removed on receipt, so a channel carries one answer in its whole
// life.
bool ReplyChannel::try_send(bool value) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || value_) return false;
    value_ = value;
  }
  cv_.notify_all();
  return true;
}

std::optional<bool> ReplyChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so an answer sent before this call is returned at
  // once, and a spurious wake-up goes back to waiting.
  cv_.wait_for(lock, timeout, [this] { return value_.has_value() || closed_; });
  return value_;
}

void ReplyChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::string close_check_payload(std::string_view id, std::string_view phase) {
  nlohmann::ordered_json payload{{"id", id}, {"phase", phase}};
  return payload.dump();
}

std::string new_close_check_id() {
  return platform::random_hex(16);
}

namespace {

std::shared_ptr<CloseGuard> guard_of(const shell::App& app) {
  return app.state<CloseGuard>();
}

std::optional<std::chrono::milliseconds> parse_ms(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the product far below overflow. "1000000000" is accepted, and
    // "1000000001" gives none.
    if (value > 1'000'000'000) return std::nullopt;
  }
  return std::chrono::milliseconds(value);
}

class DesktopClosePlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return kCloseGuardPlugin; }

  shell::Result<void> setup(shell::App& app) override {
    auto guard = std::make_shared<CloseGuard>();
    if (const char* timeouts = std::getenv("PLOTVANE_CLOSE_GUARD_TIMEOUTS_MS")) {
      std::string_view text = timeouts;
      size_t comma = text.find(',');
      if (comma != std::string_view::npos) {
        auto check = parse_ms(text.substr(0, comma));
        auto commit = parse_ms(text.substr(comma + 1));
        // Both halves must parse or both defaults stay. "500,100" sets 500 ms and 100 ms, while
        // "500," changes nothing.
        if (check && commit) {
          guard->check_timeout = *check;
          guard->commit_timeout = *commit;
        }
      }
    }
    app.manage(std::move(guard));
    return {};
  }

  void on_event(shell::App& app, shell::RunEvent& event) override {
    on_close_guard_event(app, event);
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> desktop_close_plugin() {
  return std::make_unique<DesktopClosePlugin>();
}

void on_close_guard_event(shell::App& app, shell::RunEvent& event) {
  auto guard = guard_of(app);
  if (!guard) return;
  if (auto* exit = std::get_if<shell::ExitRequested>(&event)) {
    if (exit->code != 0) return;  // other codes and no code pass untouched
    // Reads and clears the approval in one step, so the exit that run_close_check requests passes
    // once and a later one is checked again.
    if (guard->exit_approved.exchange(false)) return;
    exit->prevent();
    start_close_check(app, CloseTarget{});
  } else if (auto* close = std::get_if<shell::CloseRequested>(&event)) {
    bool registered;
    {
      std::lock_guard lock(guard->registered_mutex);
      // The answer is copied out so that the lock is released before the check starts.
      registered = guard->registered.contains(close->label);
    }
    if (!registered) return;
    close->prevent();
    start_close_check(app, CloseTarget{close->label});
  } else if (auto* destroyed = std::get_if<shell::WindowDestroyed>(&event)) {
    std::lock_guard lock(guard->registered_mutex);
    guard->registered.erase(destroyed->label);
  }
}

void start_close_check(shell::App& app, CloseTarget target) {
  auto guard = guard_of(app);
  // The caller has already prevented the event, so a request dropped here has to be made again
  // once the running check ends.
  if (!guard || guard->checking.exchange(true)) return;  // a check runs: dropped, not queued
  // The task runs after this call returns, so it owns a copy of the handle instead of the caller's
  // reference.
  shell::App task_app = app;
  (void)app.blocking_pool().spawn(
      [task_app, target = std::move(target)]() mutable { run_close_check(task_app, target); });
}

void run_close_check(shell::App& app, const CloseTarget& target) {
  auto guard = guard_of(app);
  if (!guard) return;
  std::vector<std::string> labels;
  {
    std::lock_guard lock(guard->registered_mutex);
    // Works on a copy so the lock is not held while windows answer. A window registered during the
    // check is not asked.
    labels.assign(guard->registered.begin(), guard->registered.end());
  }
  std::sort(labels.begin(), labels.end());  // bytewise: "main" before "window-..."

  bool approved = true;
  // All windows must pass "check" before the first sees "commit". The first refusal ends the
  // round, and with no labels both loops are skipped and the target goes ahead.
  for (const auto& label : labels) {
    if (!request_close_phase(app, *guard, label, "check", guard->check_timeout)) {
      approved = false;
      break;
    }
  }
  if (approved) {
    for (const auto& label : labels) {
      if (!request_close_phase(app, *guard, label, "commit", guard->commit_timeout)) {
        approved = false;
        break;
      }
    }
  }
  if (approved) {
    if (!target.label) {
      // Must be set before the exit is requested, or on_close_guard_event would prevent that exit
      // too and ask again.
      guard->exit_approved = true;
      app.request_exit(0);
    } else if (auto window = app.get_window(*target.label)) {
      (void)window->destroy();
    }
  } else {
    // Nothing waits for an answer to "cancel", so it carries no id. It also goes to windows that
    // were not yet asked.
    std::string cancel = close_check_payload("", "cancel");
    for (const auto& label : labels)
      (void)app.emit_to(label, std::string(kCloseCheckEvent), cancel);
  }
  // Cleared last, so no second check can start while this one's outcome is being carried out.
  guard->checking = false;
}

bool request_close_phase(shell::App& app, CloseGuard& guard, const std::string& label,
                         std::string_view phase, std::chrono::milliseconds timeout) {
  auto channel = std::make_shared<ReplyChannel>();
  std::string id = new_close_check_id();
  {
    std::lock_guard lock(guard.pending_mutex);
    // Stored before the event goes out, since a quick reply would otherwise find nothing pending
    // and be lost.
    guard.pending = PendingCloseCheck{label, id, channel};
  }
  bool result = false;
  if (app.emit_to(label, std::string(kCloseCheckEvent), close_check_payload(id, phase))) {
    auto reply = channel->receive_for(timeout);
    // Silence until the time-out counts as a refusal, as does an event that could not be sent.
    result = reply.value_or(false);
  }
  {
    std::lock_guard lock(guard.pending_mutex);
    guard.pending.reset();
  }
  // A reply may have taken the channel just before the reset above. Closing makes its late
  // try_send return false.
  channel->close();
  return result;
}

void register_close_guard(shell::App& app, const shell::Window& window) {
  auto guard = guard_of(app);
  if (!guard) return;
  std::lock_guard lock(guard->registered_mutex);
  guard->registered.insert(window.label());
}

void reply_to_close_check(shell::App& app, const shell::Window& window, const std::string& id,
                          bool approved) {
  auto guard = guard_of(app);
  if (!guard) return;
  std::shared_ptr<ReplyChannel> reply;
  {
    std::lock_guard lock(guard->pending_mutex);
    // The id is fresh for each phase, so a late answer to "check" cannot pass for one to "commit".
    if (!guard->pending || guard->pending->label != window.label() || guard->pending->id != id)
      return;
    // Taking the channel out under the lock means a second reply with the same id finds nothing
    // pending.
    reply = std::move(guard->pending->reply);
    guard->pending.reset();
  }
  reply->try_send(approved);
}

}  // namespace plotvane::app
