// The dock workspace's side of the main window's focus: the workspace concern replaces
// this no-op when it is built.
#include "windows/app_windows.h"

namespace plotvane::app {

void remember_active_dock_window(shell::App& app, const std::string& label) {
  (void)app;
  (void)label;
}

}  // namespace plotvane::app
