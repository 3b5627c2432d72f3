// The application menu: four submenus whose commands are forwarded to the menu target
// window as events, or carried out natively (quit through the close guard, new window,
// reload, full screen, developer tools).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"
#include "plotvane/shell/menu.h"

namespace plotvane::app {

shell::Menu app_menu_model();
Result<void> build_app_menu(shell::App& app);
void on_menu_event(shell::App& app, const std::string& id);
void handle_menu_event(shell::App& app, const std::string& id);
// The focused window, else "main", else the first.
std::optional<shell::Window> menu_target_window(shell::App& app);
Result<void> set_update_menu_label(shell::App& app, const std::string& label);

}  // namespace plotvane::app
