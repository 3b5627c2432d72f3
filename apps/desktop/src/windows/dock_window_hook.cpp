// The dock workspace's side of the main window's focus: the focused "main" becomes the
// window whose dock is persisted.
#include "files/dock_workspace.h"
#include "windows/app_windows.h"

namespace plotvane::app {

void remember_active_dock_window(shell::App& app, const std::string& label) {
  set_active_dock_window(app, label);
}

}  // namespace plotvane::app
