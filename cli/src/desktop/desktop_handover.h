// Handing a drawing to the desktop application Plotvane, bringing it forward, and
// telling whether it runs. The two programs are not linked: the tool starts the desktop
// program when it lies beside the tool's own executable, and otherwise hands a
// "plotvane://open" deep link to the system's URL handler. Nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "output/records.h"

namespace plotvane::cli {

// The UTF-8 bytes of `text` with A-Z a-z 0-9 - . / _ ~ kept and every other byte as
// "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// "plotvane://open", then "?" and the present members "target=…", "viewOnly=true",
// "elementId=…" joined by "&". A target naming an existing file or folder is sent as its
// canonical absolute path, anything else as typed.
std::string open_deep_link(const std::optional<std::string>& target, bool view_only,
                           const std::optional<std::string>& element);

// The desktop program "Plotvane" in the folder of the tool's own executable, when it
// exists and is not the tool itself.
std::optional<std::filesystem::path> find_desktop_executable();

// Whether a process named exactly "Plotvane" runs. The process id is not reported.
bool is_desktop_app_running();

DesktopStatus desktop_status();

// Starts the desktop program with the target as its only argument ("Launched desktop
// app: {}"), or dispatches the deep link ("Dispatched deep link to Plotvane: {}").
// Returns the message.
std::string open_in_desktop_app(const std::optional<std::string>& target, bool view_only,
                                const std::optional<std::string>& element);

// open_in_desktop_app without target, view-only or element; its message is dropped.
void focus_desktop_app();

}  // namespace plotvane::cli
