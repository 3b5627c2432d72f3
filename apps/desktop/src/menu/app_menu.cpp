/*
 * Builds the application menu and carries out its custom items. build_app_menu installs the model
 * and registers on_menu_event, which passes the chosen id to handle_menu_event on the blocking
 * pool. Ids tie the parts together: the strings in app_menu_model are compared in forwarded_event
 * and handle_menu_event, so a renamed id must change there too. New, open and save commands become
 * events for one window, while reload, full screen and developer tools act on that window
 * directly.
 */
#include "menu/app_menu.h"

#include <string_view>

#include "windows/app_windows.h"

namespace plotvane::app {

using shell::MenuItem;
using shell::Predefined;

shell::Menu app_menu_model() {
  shell::Menu menu;
  menu.items = {
      MenuItem::submenu("File",
                        {MenuItem::custom("new-window", "New Window", "CmdOrCtrl+Shift+N"),
                         MenuItem::custom("new", "New", "CmdOrCtrl+N"),
                         MenuItem::custom("open", "Open", "CmdOrCtrl+O"),
                         MenuItem::custom("save", "Save", "CmdOrCtrl+S"),
                         MenuItem::custom("save-as", "Save As", "CmdOrCtrl+Shift+S"),
                         MenuItem::separator(), MenuItem::custom("quit", "Quit", "Ctrl+Q")}),
      MenuItem::submenu(
          "Edit", {MenuItem::standard(Predefined::undo), MenuItem::standard(Predefined::redo),
                   MenuItem::separator(), MenuItem::standard(Predefined::cut),
                   MenuItem::standard(Predefined::copy), MenuItem::standard(Predefined::paste),
                   MenuItem::standard(Predefined::select_all)}),
      MenuItem::submenu(
          "View",
          {MenuItem::custom("reload", "Reload", "CmdOrCtrl+R"),
           MenuItem::custom("force-reload", "Force Reload", "CmdOrCtrl+Shift+R"),
           MenuItem::separator(), MenuItem::custom("zoom-in", "Zoom In", "CmdOrCtrl+="),
           MenuItem::custom("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
           MenuItem::custom("reset-zoom", "Reset Zoom", "CmdOrCtrl+0"), MenuItem::separator(),
           MenuItem::custom("toggle-devtools", "Toggle Developer Tools", "F12"),
           MenuItem::separator(), MenuItem::custom("fullscreen", "Toggle Full Screen", "F11")}),
      MenuItem::submenu("Window", {MenuItem::standard(Predefined::minimize),
                                   MenuItem::standard(Predefined::close_window)}),
  };
  return menu;
}

Result<void> build_app_menu(shell::App& app) {
  app.set_menu(app_menu_model());
  app.on_menu_event(on_menu_event);
  return {};
}

void on_menu_event(shell::App& app, const std::string& id) {
  // Copies of the app handle and the id go into the task, because it may run after this call's
  // references are gone.
  shell::App task_app = app;
  (void)app.blocking_pool().spawn([task_app, id]() mutable { handle_menu_event(task_app, id); });
}

// Tries the focused window, then the one labelled "main", then the first in the list; with no
// windows the result is empty. A failed focus query counts as not focused.
std::optional<shell::Window> menu_target_window(shell::App& app) {
  auto windows = app.windows();
  for (const auto& window : windows) {
    if (auto focused = window.is_focused(); focused && *focused) return window;
  }
  if (auto main = app.get_window("main")) return main;
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

namespace {

// An empty result means the id is not forwarded; "save-as" gives "menu-save-as".
std::string_view forwarded_event(std::string_view id) {
  if (id == "new") return "menu-new";
  if (id == "open") return "menu-open";
  if (id == "save") return "menu-save";
  if (id == "save-as") return "menu-save-as";
  if (id == "check-for-updates") return "menu-check-for-updates";
  return {};
}

}  // namespace

void handle_menu_event(shell::App& app, const std::string& id) {
  // Quitting and opening a window come before the target lookup, as neither needs an existing
  // window.
  if (id == "quit") {
    app.request_exit(0);
    return;
  }
  if (id == "new-window") {
    (void)create_app_window(app, "");
    return;
  }
  bool native =
      id == "reload" || id == "force-reload" || id == "fullscreen" || id == "toggle-devtools";
  std::string_view event = forwarded_event(id);
  if (!native && event.empty()) return;  // zoom items and unknown ids have no action
  auto target = menu_target_window(app);
  if (!target) return;
  if (!event.empty()) {
    (void)app.emit_to(target->label(), std::string(event), "null");
  } else if (id == "reload" || id == "force-reload") {
    (void)target->eval("window.location.reload()");
  } else if (id == "fullscreen") {
    // Without a known current state there is nothing to invert, so a failed query changes nothing.
    if (auto fullscreen = target->is_fullscreen()) (void)target->set_fullscreen(!*fullscreen);
  } else if (id == "toggle-devtools") {
    auto open = target->is_devtools_open();
    // Here a failed query opens the tools: only a confirmed open state closes them.
    if (open && *open) {
      (void)target->close_devtools();
    } else {
      (void)target->open_devtools();
    }
  }
}

Result<void> set_update_menu_label(shell::App& app, const std::string& label) {
  auto menu = app.menu();
  // No menu, no such item, or an item that is not custom all count as success, so callers need not
  // know whether the item is present.
  if (!menu) return {};
  const MenuItem* item = menu->find("check-for-updates");
  if (item == nullptr || item->kind != MenuItem::Kind::custom) return {};
  return from_shell(app.set_menu_item_text("check-for-updates", label));
}

}  // namespace plotvane::app
