// Window and webview records of the shell, the settings a window is built with, and
// the events a window reports to its handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plotvane/shell/resources.h"

namespace plotvane::shell {

struct WindowSpec {
  std::string label;
  std::string url;  // a page path inside the application's origin ("" = start page)
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool fullscreen = false;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
  bool resizable = true;
  bool maximized = false;
  bool transparent = false;  // an RGBA surface and a clear page background
};

struct WindowEvent {
  enum class Kind {
    resized,
    moved,
    close_requested,
    destroyed,
    focused,
    scale_factor_changed,
    drag_drop,
    theme_changed
  };
  Kind kind;
  bool focused = false;  // for focused
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct WebviewRecord {
  std::string label;
  std::string window;
  std::string url;  // full URL of the current page
  bool devtools = false;
  std::vector<std::string> scripts;  // evaluated, in order
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
};

struct WindowRecord {
  std::string label;
  std::string title;
  double width = 0, height = 0, min_width = 0, min_height = 0;
  int x = 0, y = 0;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorations = true;
  std::vector<std::string> webviews;  // the window's own webview first
  std::vector<WindowEventHandler> handlers;
};

}  // namespace plotvane::shell
