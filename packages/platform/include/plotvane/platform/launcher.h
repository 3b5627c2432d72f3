// Hands a link or a path to the desktop's default handler (xdg-open).
#pragma once

#include <expected>
#include <string_view>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/error.h"

namespace plotvane::platform {

// Runs "xdg-open <target>" with `target` as one argument, stdin on /dev/null and
// both outputs discarded, and waits for it. Returns its status (callers word a
// failure) or the spawn error (for example ENOENT when xdg-open is missing).
std::expected<ExitStatus, PlatformError> open_with_default_handler(std::string_view target);

}  // namespace plotvane::platform
