// The dock of the active editor window, kept in dock-workspace.json across restarts.
// Only the active window's list is persisted, and only when it changed.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/desktop_error.h"
#include "ipc/records.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kDockFile = "dock-workspace.json";

bool operator==(const DockDrawing& a, const DockDrawing& b);

// Managed state. Lock order: the active window first, the saved list inside it.
struct DockWorkspace {
  std::mutex active_mutex;
  std::string active;  // empty until a window is first made active
  std::mutex saved_mutex;
  std::vector<DockDrawing> saved;
};

// Makes the caller active when asked or when none is yet; the active window's list is
// written when it differs from the one last saved. Failures stay silent.
void sync_dock_drawings(const shell::App& app, const shell::Window& window,
                        const std::vector<DockDrawing>& drawings, bool active);
// Called when "main" gains the focus; writes nothing.
void set_active_dock_window(const shell::App& app, const std::string& label);
// Reads the file (a missing or damaged one is an empty list) and manages the state.
Result<void> load_dock_workspace(const shell::App& app);

std::string dock_drawings_json(const std::vector<DockDrawing>& drawings);
std::vector<DockDrawing> parse_dock_drawings(std::string_view text);

}  // namespace plotvane::app
