// What the user does to the application, as the backends report it (and tests
// simulate): closing, focusing, resizing, moving, menus, file picks and page loads.
#include <algorithm>

#include "app_core.h"

namespace plotvane::shell {

// The work is posted to the main loop and waited for. The lambda holds the core by its own copy of
// the pointer, so it does not depend on this App object.
void App::user_close(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] { core->handle_close_request(label); });
}

void App::user_focus(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] { core->focus_window(label); });
}

void App::user_resize(const std::string& label, double width, double height) const {
  auto core = core_;
  core->loop.post_and_wait([core, label, width, height] {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      // Sizes below the window's minimum are raised: 200 by 900 with a minimum of 400 by 300 is
      // stored as 400 by 900.
      it->second.width = std::max(width, it->second.min_width);
      it->second.height = std::max(height, it->second.min_height);
    }
    // Must stay outside the locked block, because notify_window locks the same mutex.
    core->notify_window(label, WindowEvent{WindowEvent::Kind::resized});
  });
}

void App::user_move(const std::string& label, int x, int y) const {
  auto core = core_;
  core->loop.post_and_wait([core, label, x, y] {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      it->second.x = x;
      it->second.y = y;
    }
    core->notify_window(label, WindowEvent{WindowEvent::Kind::moved});
  });
}

void App::user_fullscreen(const std::string& label, bool on) const {
  if (auto window = get_window(label)) (void)window->set_fullscreen(on);
}

void App::user_minimize(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] {
    bool was_focused = false;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      it->second.minimized = true;
      // Read before it is cleared, so the event below goes out only if the window had the focus.
      // No other window is given the focus in its place.
      was_focused = it->second.focused;
      it->second.focused = false;
    }
    (void)core->backend->set_minimized(label, true);
    if (was_focused) core->notify_window(label, WindowEvent{WindowEvent::Kind::focused, false});
  });
}

void App::user_menu(const std::string& id) const {
  auto core = core_;
  core->loop.post_and_wait([core, id] {
    MenuEventHandler handler;
    {
      std::lock_guard lock(core->mutex);
      // Copied so that it runs after the lock is released and may itself reach code that takes the
      // lock.
      handler = core->menu_handler;
    }
    App app = core->handle();
    if (handler) handler(app, id);
  });
}

void App::user_pick(const std::string& path) const {
  std::error_code ec;
  // With `ec` a failed check gives false instead of throwing, so a path that does not exist is
  // allowed as a file.
  if (std::filesystem::is_directory(path, ec)) {
    core_->scope.allow_folder(path);
  } else {
    core_->scope.allow_file(path);
  }
}

Result<void> App::user_navigate(const std::string& webview, const std::string& url) const {
  auto core = core_;
  // Two results are nested: the outer one fails when the loop has ended, the inner one carries an
  // unknown webview or the backend's own answer.
  auto done = core->loop.post_and_wait([core, webview, url]() -> Result<void> {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->webviews.find(webview);
      if (it == core->webviews.end()) return fail(window_not_found(webview));
      it->second.url = url;
    }
    return core->backend->navigate(webview, url);
  });
  if (!done) return fail(loop_ended());
  return *done;
}

// Updates the record directly under the lock, without going through the main loop; an unknown
// webview is ignored. The record's URL matters beyond display, since invoke_plugin decides from it
// whether a caller is local.
void App::page_committed(const std::string& webview, const std::string& url) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(webview);
  if (it != core_->webviews.end()) it->second.url = url;
}

}  // namespace plotvane::shell
