// The application's own small state files (the grant list, recent documents, the dock
// workspace), read at start and before each change. A file past the size limit is never
// parsed: whatever wrote it, reading it would hold the start for as long as it is large.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plotvane::app {

// Far above what the lists hold in use (the grant list of ten thousand files fits).
inline constexpr std::uint64_t kStateFileLimit = 1u << 20;

// The name an oversized file is moved to, beside it: "<name>.oversized".
std::filesystem::path set_aside_path(const std::filesystem::path& path);

// The file's text; nothing when it is absent, unreadable or not a regular file. A file
// larger than `limit` is renamed to set_aside_path (replacing an older one there) with a
// warning in the log, so the list starts empty and the bytes stay for a look.
std::optional<std::string> read_state_file(const std::filesystem::path& path,
                                           std::uint64_t limit = kStateFileLimit);

}  // namespace plotvane::app
