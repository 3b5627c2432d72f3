// Run events of the event loop, seen by every plugin and the application's callback
// before they take effect; some can be prevented.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "plotvane/shell/window.h"

namespace plotvane::shell {

struct ExitRequested {
  std::optional<int> code;  // none when the last window went away
  bool prevented = false;
  void prevent() { prevented = true; }
};

struct CloseRequested {
  std::string label;
  bool prevented = false;
  void prevent() { prevented = true; }
};

struct WindowDestroyed {
  std::string label;
  WindowRecord last;  // the window as it was (handlers left out)
};

struct Ready {};
struct Exiting {};

using RunEvent = std::variant<ExitRequested, CloseRequested, WindowDestroyed, Ready, Exiting>;

}  // namespace plotvane::shell
