// The restore marker "session-restore-disabled": while this file exists no program
// takes the stored token up as a session. It is shared with the command-line tool,
// which honours and writes it in the same order. Only its presence counts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "errors/desktop_error.h"

namespace plotvane::app {

inline constexpr std::string_view kSessionMarkerName = "session-restore-disabled";

// Creates the missing folders, then the empty file (truncating one that exists).
// Errors are the system's texts.
Result<void> write_session_marker(const std::filesystem::path& marker);
// Deletes the file; a marker that is not there counts as removed.
Result<void> remove_session_marker(const std::filesystem::path& marker);
// Anything of that name (file, folder, dangling link) is present; only "not found" is
// absent; every other failure to look it up is its system text.
Result<bool> session_marker_exists(const std::filesystem::path& marker);

}  // namespace plotvane::app
