// The front end's file commands, one file each (fs_stat.cpp, ...), each named by its row of
// the IPC table with the parameters the row extracts. Each judges its paths by the file
// scope first and returns a typed result, which the table answers with its JSON form
// (fs_answer.h). Failures are results, never thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_scope/fs_paths.h"
#include "files/fs_result.h"
#include "ipc/records.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct FileStats {
  uint64_t size = 0;
  bool is_directory = false;  // false for a link
  bool is_file = false;       // neither a folder nor a link
  FileTime mtime;
  FileTime ctime;  // the birth time where the file system keeps one, else the change time
  std::optional<std::filesystem::path> canonical_path;  // when asked for and resolvable
};

struct DirEntry {
  std::string name;  // the bytes of the name
  bool is_directory = false;
  bool is_file = false;
};

// The meta.json records of the drawings' folders, as they were read.
struct DrawingsMetadata {
  std::vector<nlohmann::ordered_json> drawings;
};

struct DiskSpace {
  std::string path;  // as the caller named it ("/" when none)
  uint64_t free = 0;
  uint64_t total = 0;
};

// Stats of the file (links followed), with its canonical path when `canonicalize` is true;
// errors: the scope's refusal or statx's.
FsResult<FileStats> fs_stat(const shell::App& app, std::string_view file_path,
                            std::optional<bool> canonicalize);
// Whether the path is in scope and stat succeeds.
bool fs_exists(const shell::App& app, std::string_view file_path);
// The folder's entries but "." and ".."; an entry whose type cannot be read is left out.
FsResult<std::vector<DirEntry>> fs_readdir(const shell::App& app, std::string_view dir_path);
// One folder, or with `recursive` the missing ones down to it.
FsResult<void> fs_mkdir(const shell::App& app, std::string_view dir_path,
                        const std::optional<MkdirOptions>& options);
// The whole regular file (see regular_file.h).
FsResult<std::vector<uint8_t>> fs_read_file(const shell::App& app, std::string_view file_path);
// Through write_file_atomically; protected paths are refused.
FsResult<void> fs_write_file(const shell::App& app, std::string_view file_path,
                             std::span<const uint8_t> data);
// The names themselves are renamed (a link, not its target); protected paths are refused.
FsResult<void> fs_rename(const shell::App& app, std::string_view old_path,
                         std::string_view new_path);
// A folder with all it holds; a link at the name is removed, its target stays.
FsResult<void> fs_rmdir(const shell::App& app, std::string_view dir_path);
FsResult<void> fs_unlink(const shell::App& app, std::string_view file_path);
// The parsed meta.json of every sub-folder (links, files and unreadable or malformed
// records skipped). A missing folder fails with "Path does not exist or is not a directory".
FsResult<DrawingsMetadata> fs_read_drawings_metadata(const shell::App& app,
                                                     std::string_view drawings_path);
// The folder in the desktop's file manager; the opener's failure or exit status fails it.
FsResult<void> open_folder(const shell::App& app, std::string_view folder_path);
// The folder that holds the item; only the opener's start can fail, not its exit status.
FsResult<void> show_item_in_folder(const shell::App& app, std::string_view file_path);
// The sizes of the mount that holds the path (the longest matching mount point); a failure
// names the path as the caller gave it.
FsResult<DiskSpace> get_disk_space(const shell::App& app, const std::optional<std::string>& path);
// The front end's storage folder inside the data folder (not created).
FsResult<std::filesystem::path> get_app_support_path(const shell::App& app);
// The JSON command of the drawing save (drawing_save.h): the scope is checked right after
// the empty-payload test.
FsResult<void> save_native_drawing_command(const shell::App& app, std::string_view file_path,
                                           std::span<const uint8_t> payload,
                                           const std::optional<std::string>& expected_hash,
                                           bool allow_overwrite);

}  // namespace plotvane::app
