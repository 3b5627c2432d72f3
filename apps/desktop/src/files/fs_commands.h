// The front end's file commands and the drawing save. Each answers its result record
// as compact JSON text; failures are answered, never thrown.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "file_scope/fs_paths.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kFsLogTarget = "native_lib::fs_commands";

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, milliseconds truncated; "" before 1970.
std::string format_file_time(int64_t seconds, uint32_t nanoseconds);

// Through a temporary file beside the target ("{stem}.jex.{number}.tmp", for a target
// without the jex extension "{name}.{number}.tmp"; the number holds the writer's pid in its
// high 32 bits), fsync and rename, keeping the target's mode (a new file takes the umask's);
// the old bytes stay on any failure and the temporary file is removed. First removes the
// temporary files that killed writers left for the same target.
Result<void> write_file_atomically(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);

// What a write takes: bytes in memory, or a request body still arriving, which goes to
// the temporary file block by block as it comes. A body that breaks off fails the write
// (with the system's error) like a failed disk write: the old file stays.
struct WriteSource {
  std::span<const uint8_t> bytes;
  shell::BodyStream* stream = nullptr;
  uint64_t size() const { return stream != nullptr ? stream->size() : bytes.size(); }
};
Result<void> write_file_atomically(const std::filesystem::path& path, const WriteSource& source);

// Removes this user's temporary files that write_file_atomically made for `target` (its
// names only, beside it) and whose writer process is gone; no other file is touched
// (failures ignored). Run at start for known drawings.
void remove_dead_writers_files(const std::filesystem::path& target);

// The save under the drawing lock; answers an FsResult. Under the lock, committed changes
// still in the drawing's -wal file are merged into it before the existence and hash checks
// (a log that cannot be merged refuses the save), and after a save no -wal or -shm of the
// old drawing stays beside the new one. A body still arriving is received into the
// temporary file before the lock is taken for the checks and the rename.
std::string save_native_drawing(std::string_view path_text, std::span<const uint8_t> payload,
                                const std::optional<std::string>& expected_hash,
                                bool allow_overwrite);

std::string fs_stat(const shell::App& app, std::string_view file_path, bool canonicalize_path);
bool fs_exists(const shell::App& app, std::string_view file_path);
std::string fs_readdir(const shell::App& app, std::string_view dir_path);
std::string fs_mkdir(const shell::App& app, std::string_view dir_path, bool recursive);
std::string fs_read_file(const shell::App& app, std::string_view file_path);
std::string fs_write_file(const shell::App& app, std::string_view file_path,
                          std::span<const uint8_t> data);
std::string fs_rename(const shell::App& app, std::string_view old_path, std::string_view new_path);
std::string fs_rmdir(const shell::App& app, std::string_view dir_path);
std::string fs_unlink(const shell::App& app, std::string_view file_path);
std::string fs_read_drawings_metadata(const shell::App& app, std::string_view drawings_path);
std::string open_folder(const shell::App& app, std::string_view folder_path);
std::string show_item_in_folder(const shell::App& app, std::string_view file_path);
std::string get_disk_space(const shell::App& app, const std::optional<std::string>& path);
std::string get_app_support_path(const shell::App& app);
// The same for a path already approved (not normalised again: a canonical name may end
// in white space).
std::string save_native_drawing_at(const std::filesystem::path& path, const WriteSource& payload,
                                   const std::optional<std::string>& expected_hash,
                                   bool allow_overwrite);
// The JSON command: the scope is checked right after the empty-payload test.
std::string save_native_drawing_command(const shell::App& app, std::string_view file_path,
                                        std::span<const uint8_t> payload,
                                        const std::optional<std::string>& expected_hash,
                                        bool allow_overwrite);

// The mount points with their sizes, as /proc/self/mounts lists them (escapes decoded).
struct MountedDisk {
  std::string mount_point;  // with a trailing "/" except for "/" itself
  uint64_t total = 0;
  uint64_t free = 0;
};
std::vector<MountedDisk> mounted_disks();

}  // namespace plotvane::app
