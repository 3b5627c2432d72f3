/*
 * Holds one list of drawings for whichever window is active and mirrors it to disk as JSON.
 * load_dock_workspace seeds the shared state from the file; later sync_dock_drawings calls compare
 * a window's list with the one in memory and write only on a difference. Both mutexes stay held
 * through that write, so two windows cannot interleave their saves.
 */
#include "files/dock_workspace.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "file_scope/fs_paths.h"
#include "files/state_files.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/json/record_reader.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<DockWorkspace> workspace_of(const shell::App& app) {
  auto state = app.state<DockWorkspace>();
  if (!state) {
    // Only when set-up did not run (unit use): start from an empty workspace.
    state = std::make_shared<DockWorkspace>();
    // manage refuses when another caller has stored a state in the meantime; taking that one keeps
    // everybody on the same mutexes.
    if (!app.manage(state)) state = app.state<DockWorkspace>();
  }
  return state;
}

void write_dock_file(const shell::App& app, const std::vector<DockDrawing>& drawings) {
  auto folder = data_folder(app);
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return;
  (void)platform::replace_file_atomically(*folder / kDockFile, dock_drawings_json(drawings));
}

}  // namespace

// sync_dock_drawings compares whole lists through this, so a field missing here could change
// without being saved.
bool operator==(const DockDrawing& a, const DockDrawing& b) {
  return a.id == b.id && a.name == b.name && a.is_remote == b.is_remote;
}

std::string dock_drawings_json(const std::vector<DockDrawing>& drawings) {
  // Starting from array() makes an empty list dump as [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& d : drawings) {
    nlohmann::ordered_json item;
    item["id"] = d.id;
    item["name"] = d.name;
    item["isRemote"] = d.is_remote;
    list.push_back(std::move(item));
  }
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<DockDrawing> parse_dock_drawings(std::string_view text) {
  auto list = platform::json::read<std::vector<DockDrawing>>(text);
  if (!list) return {};
  return std::move(*list);
}

void sync_dock_drawings(const shell::App& app, const shell::Window& window,
                        const std::vector<DockDrawing>& drawings, bool active) {
  const std::string& window_label = window.label();
  auto state = workspace_of(app);
  std::lock_guard active_lock(state->active_mutex);
  if (active || state->active.empty()) state->active = window_label;
  // With "main" active, a call from "second" with active false ends here and its list is dropped.
  if (state->active != window_label) return;
  std::lock_guard saved_lock(state->saved_mutex);
  if (state->saved == drawings) return;
  // The new list is kept even when the write fails, so it is not retried until it changes.
  state->saved = drawings;
  write_dock_file(app, state->saved);
}

void set_active_dock_window(const shell::App& app, const std::string& label) {
  auto state = workspace_of(app);
  std::lock_guard lock(state->active_mutex);
  if (state->active != label) state->active = label;
}

Result<void> load_dock_workspace(const shell::App& app) {
  auto folder = data_folder(app);
  if (!folder) return fail_with(folder.error());
  std::vector<DockDrawing> saved;
  if (auto text = read_state_file(*folder / kDockFile)) saved = parse_dock_drawings(*text);
  auto state = std::make_shared<DockWorkspace>();
  state->saved = std::move(saved);
  if (!app.manage(state)) {
    auto existing = app.state<DockWorkspace>();
    std::lock_guard active_lock(existing->active_mutex);
    std::lock_guard saved_lock(existing->saved_mutex);
    // An empty label lets the next window that syncs become active, even with active false.
    existing->active.clear();
    existing->saved = std::move(state->saved);
  }
  return {};
}

}  // namespace plotvane::app
