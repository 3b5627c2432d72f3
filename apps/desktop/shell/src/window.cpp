/*
 * Reads and changes one window by its label. Calls that reach the backend, and the flag getters,
 * go through on_window, which runs them as one task on the main loop and waits for the result.
 * Setters ask the backend first and update the shared record only if it succeeded, so a failure
 * leaves the record as it was. The mutex guards the window and webview maps and is taken for short
 * scopes, not across backend calls. Handler registration and url() skip the loop and need only the
 * lock.
 */
#include "app_core.h"

namespace plotvane::shell {

namespace {

// Runs `f(core, record)` on the main loop with the window's record; the record is
// only valid inside `f`, under no lock.
template <class R, class F>
Result<R> on_window(const std::shared_ptr<AppCore>& core, const std::string& label, F f) {
  // The caller blocks until the task has run, which is why the lambdas may capture label, f and
  // locals by reference.
  auto out = core->loop.post_and_wait([&]() -> Result<R> {
    {
      // A missing label fails here, so f can use windows.at(label). Windows are also destroyed in
      // loop tasks, so none goes through destroy() between this check and f.
      std::lock_guard lock(core->mutex);
      if (!core->windows.contains(label)) return fail(window_not_found(label));
    }
    // Called after the lock is released, because f takes the same mutex itself and may call into
    // the backend.
    return f();
  });
  // An empty outer result means the task never ran; an error from f itself travels inside the
  // inner Result.
  if (!out) return fail(loop_ended());
  return std::move(*out);
}

}  // namespace

App Window::app() const {
  return App(core_);
}

Result<bool> Window::is_fullscreen() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> Result<bool> {
    std::lock_guard lock(core->mutex);
    return core->windows.at(label_).fullscreen;
  });
}

Result<void> Window::set_fullscreen(bool on) const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> Result<void> {
    if (auto done = core->backend->set_fullscreen(label_, on); !done) return done;
    {
      std::lock_guard lock(core->mutex);
      auto& window = core->windows.at(label_);
      // Setting the current value again still reaches the backend, but sends no resized event.
      if (window.fullscreen == on) return {};
      window.fullscreen = on;
    }
    // Entering or leaving full screen resizes the window, as a window system reports it.
    core->notify_window(label_, WindowEvent{WindowEvent::Kind::resized});
    return {};
  });
}

Result<bool> Window::is_focused() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> Result<bool> {
    std::lock_guard lock(core->mutex);
    return core->windows.at(label_).focused;
  });
}

Result<void> Window::set_focus() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> Result<void> {
    if (auto done = core->backend->set_focus(label_); !done) return done;
    core->focus_window(label_);
    return {};
  });
}

Result<void> Window::unminimize() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> Result<void> {
    if (auto done = core->backend->set_minimized(label_, false); !done) return done;
    std::lock_guard lock(core->mutex);
    core->windows.at(label_).minimized = false;
    return {};
  });
}

Result<bool> Window::is_devtools_open() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> Result<bool> {
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label_);
    // The view is looked up under the window's own label; a window without such a view reports not
    // found, although on_window found the window.
    if (it == core->webviews.end()) return fail(window_not_found(label_));
    return it->second.devtools;
  });
}

static Result<void> set_devtools(const std::shared_ptr<AppCore>& core, const std::string& label,
                                 bool open) {
  return on_window<void>(core, label, [&]() -> Result<void> {
    if (auto done = core->backend->set_devtools(label, open); !done) return done;
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label);
    if (it == core->webviews.end()) return fail(window_not_found(label));
    it->second.devtools = open;
    return {};
  });
}

Result<void> Window::open_devtools() const {
  return set_devtools(core_, label_, true);
}

Result<void> Window::close_devtools() const {
  return set_devtools(core_, label_, false);
}

Result<void> Window::eval(const std::string& script) const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> Result<void> {
    if (auto done = core->backend->eval_script(label_, script); !done) return done;
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label_);
    // Only scripts the backend accepted are recorded, and a window without a view record still
    // succeeds.
    if (it != core->webviews.end()) it->second.scripts.push_back(script);
    return {};
  });
}

Result<void> Window::destroy() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> Result<void> {
    core->destroy_window_now(label_);
    return {};
  });
}

Result<void> Window::on_window_event(WindowEventHandler handler) const {
  // Does not wait for the loop, so it works from any thread, even while the loop is busy.
  std::lock_guard lock(core_->mutex);
  auto it = core_->windows.find(label_);
  if (it == core_->windows.end()) return fail(window_not_found(label_));
  it->second.handlers.push_back(std::move(handler));
  return {};
}

Result<std::string> Window::url() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(label_);
  if (it == core_->webviews.end()) return fail(window_not_found(label_));
  return it->second.url;
}

}  // namespace plotvane::shell
