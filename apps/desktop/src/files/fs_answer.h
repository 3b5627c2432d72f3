// The file commands' typed results as the front end's answers, compact JSON: the FsResult
// record {"success":true} or {"success":false,"error":message}, with a command's own fields
// beside "success". Each result is encoded here once; the IPC table answers a file command
// with the `to_json` of its result, so a failure is part of the answer, not a rejection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/fs_commands.h"
#include "files/fs_result.h"

namespace plotvane::app {

std::string to_json(const FsResult<void>& done);
// "stats": size, isDirectory, isFile, mtime, ctime (format_file_time), canonicalPath when set.
std::string to_json(const FsResult<FileStats>& stats);
// "items": name (lossy UTF-8), isDirectory, isFile.
std::string to_json(const FsResult<std::vector<DirEntry>>& items);
// "data": the bytes as an array of numbers.
std::string to_json(const FsResult<std::vector<uint8_t>>& bytes);
// "drawings": the records, an empty array with a failure.
std::string to_json(const FsResult<DrawingsMetadata>& metadata);
// "path" (as named), "platform", then the sizes in bytes and whole MiB, or the failure.
std::string to_json(const FsResult<DiskSpace>& space);
// get_app_support_path: "path" (lossy UTF-8).
std::string to_json(const FsResult<std::filesystem::path>& path);

}  // namespace plotvane::app
