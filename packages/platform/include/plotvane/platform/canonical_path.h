// Canonical paths and whole-file reads that refuse a path holding a NUL byte before any
// system call: the system would see the path cut at the NUL and act on another file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// EINVAL ("Invalid argument (os error 22)") when `path` is not a usable path text
// (path_text.h).
std::expected<void, PlatformError> refuse_nul(const std::filesystem::path& path);

// The absolute path of an existing file or folder with every link resolved: the one
// wrapper of realpath, for the platform, the programs and the desktop's shell alike.
// Errors: EINVAL for a NUL byte, else the resolution's errno (ENOENT, ENOTDIR, ...).
std::expected<std::filesystem::path, PlatformError> canonical_path(
    const std::filesystem::path& path);

// True when `path` equals `prefix` or lies below it, comparing whole components ("/a/bc"
// is not below "/a/b"). Neither path is touched on disk.
bool has_path_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The whole content of a file (links followed).
std::expected<std::string, PlatformError> read_whole_file(const std::filesystem::path& path);

// Streams a file's content to `consume` in pieces of at most 64 KiB, so that large files
// are never held whole.
std::expected<void, PlatformError> read_file_chunks(
    const std::filesystem::path& path, const std::function<void(std::span<const char>)>& consume);

}  // namespace plotvane::platform
