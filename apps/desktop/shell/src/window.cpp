#include "app_core.h"

namespace plotvane::shell {

namespace {

// Runs `f(core, record)` on the main loop with the window's record; the record is
// only valid inside `f`, under no lock.
template <class R, class F>
std::expected<R, std::string> on_window(const std::shared_ptr<AppCore>& core,
                                        const std::string& label, F f) {
  auto out = core->loop.post_and_wait([&]() -> std::expected<R, std::string> {
    {
      std::lock_guard lock(core->mutex);
      if (!core->windows.contains(label)) return std::unexpected(window_not_found_text(label));
    }
    return f();
  });
  if (!out) return std::unexpected(loop_ended_text());
  return std::move(*out);
}

}  // namespace

App Window::app() const {
  return App(core_);
}

std::expected<bool, std::string> Window::is_fullscreen() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> std::expected<bool, std::string> {
    std::lock_guard lock(core->mutex);
    return core->windows.at(label_).fullscreen;
  });
}

std::expected<void, std::string> Window::set_fullscreen(bool on) const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> std::expected<void, std::string> {
    if (auto done = core->backend->set_fullscreen(label_, on); !done) return done;
    {
      std::lock_guard lock(core->mutex);
      auto& window = core->windows.at(label_);
      if (window.fullscreen == on) return {};
      window.fullscreen = on;
    }
    // Entering or leaving full screen resizes the window, as a window system reports it.
    core->notify_window(label_, WindowEvent{WindowEvent::Kind::resized});
    return {};
  });
}

std::expected<bool, std::string> Window::is_focused() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> std::expected<bool, std::string> {
    std::lock_guard lock(core->mutex);
    return core->windows.at(label_).focused;
  });
}

std::expected<void, std::string> Window::set_focus() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> std::expected<void, std::string> {
    if (auto done = core->backend->set_focus(label_); !done) return done;
    core->focus_window(label_);
    return {};
  });
}

std::expected<void, std::string> Window::unminimize() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> std::expected<void, std::string> {
    if (auto done = core->backend->set_minimized(label_, false); !done) return done;
    std::lock_guard lock(core->mutex);
    core->windows.at(label_).minimized = false;
    return {};
  });
}

std::expected<bool, std::string> Window::is_devtools_open() const {
  auto core = core_;
  return on_window<bool>(core, label_, [&]() -> std::expected<bool, std::string> {
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label_);
    if (it == core->webviews.end()) return std::unexpected(window_not_found_text(label_));
    return it->second.devtools;
  });
}

static std::expected<void, std::string> set_devtools(const std::shared_ptr<AppCore>& core,
                                                     const std::string& label, bool open) {
  return on_window<void>(core, label, [&]() -> std::expected<void, std::string> {
    if (auto done = core->backend->set_devtools(label, open); !done) return done;
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label);
    if (it == core->webviews.end()) return std::unexpected(window_not_found_text(label));
    it->second.devtools = open;
    return {};
  });
}

std::expected<void, std::string> Window::open_devtools() const {
  return set_devtools(core_, label_, true);
}

std::expected<void, std::string> Window::close_devtools() const {
  return set_devtools(core_, label_, false);
}

std::expected<void, std::string> Window::eval(const std::string& script) const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> std::expected<void, std::string> {
    if (auto done = core->backend->eval_script(label_, script); !done) return done;
    std::lock_guard lock(core->mutex);
    auto it = core->webviews.find(label_);
    if (it != core->webviews.end()) it->second.scripts.push_back(script);
    return {};
  });
}

std::expected<void, std::string> Window::destroy() const {
  auto core = core_;
  return on_window<void>(core, label_, [&]() -> std::expected<void, std::string> {
    core->destroy_window_now(label_);
    return {};
  });
}

std::expected<void, std::string> Window::on_window_event(WindowEventHandler handler) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->windows.find(label_);
  if (it == core_->windows.end()) return std::unexpected(window_not_found_text(label_));
  it->second.handlers.push_back(std::move(handler));
  return {};
}

std::expected<std::string, std::string> Window::url() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(label_);
  if (it == core_->webviews.end()) return std::unexpected(window_not_found_text(label_));
  return it->second.url;
}

}  // namespace plotvane::shell
