// The application's windows: extra editor and preview windows ("window-<u32>") and the
// window-event handling of every application window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kFullscreenChangedEvent = "fullscreen-changed";

// Creates one extra window with a fresh label, the page `page_path` inside the
// application's origin (refused when it leaves it) and, optionally, a temporary path
// the window owns: removed (recursively, links not followed) when it is destroyed. On an
// error no handler is attached and the temporary path is left to the caller.
Result<shell::Window> create_app_window(
    shell::App& app, const std::string& page_path,
    std::optional<std::filesystem::path> temp_path = std::nullopt);

void watch_app_window(const shell::Window& window, std::optional<std::filesystem::path> temp_path);
// Called with the main window's label each time it gains the focus.
using MainFocusHook = std::function<void(shell::App&, const std::string&)>;
void watch_main_window(const shell::Window& window, MainFocusHook on_focus = {});

// "window-" and a random u32 in decimal.
std::string new_window_label();

// The task of create_new_window_command: null, or the error's text.
Result<void> new_window_task(shell::App& app);

}  // namespace plotvane::app
