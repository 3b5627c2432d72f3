// Where the file commands log their failures: one target for the whole file concern.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "plotvane/shell/log.h"

namespace plotvane::app {

inline constexpr std::string_view kFsLogTarget = "native_lib::fs_commands";

template <class... Args>
void log_fs_error(fmt::format_string<Args...> format, Args&&... args) {
  shell::log(shell::Level::Error, kFsLogTarget, format, std::forward<Args>(args)...);
}

}  // namespace plotvane::app
