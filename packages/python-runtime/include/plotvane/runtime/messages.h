// The runtime package's own texts, in one place. Operating-system error texts and the
// JSON reader's messages are passed on unchanged beside these.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::runtime::messages {

// Profile verification.
std::string profile_missing(std::string_view os_text);  // "Python setup profile is missing: {}"
inline constexpr std::string_view kIncompatibleProfile =
    "The Python setup profile is incompatible with this app or platform. Reinstall Plotvane.";
inline constexpr std::string_view kInvalidManifest = "Invalid Python setup manifest";
inline constexpr std::string_view kUvEscaped =
    "The bundled uv executable escaped its resource directory";
inline constexpr std::string_view kInvalidManifestPath = "Invalid path in Python setup manifest";
inline constexpr std::string_view kFileEscaped = "Python setup file escaped its resource directory";
std::string checksum_failed(std::string_view path);  // "Python setup file failed its checksum: {}"

// Setup steps.
inline constexpr std::string_view kCancelled = "Python setup was cancelled";
inline constexpr std::string_view kTimedOut =
    "Python setup timed out. Retry when your connection is available.";
std::string cannot_start(std::string_view os_text);   // "Cannot start Python setup: {}"
std::string exited_with(std::string_view exit_text);  // "Python setup exited with {}"

// The command-line tool's default data folder.
inline constexpr std::string_view kNoLocalDataDir = "Cannot locate the app's local data directory";

}  // namespace plotvane::runtime::messages
