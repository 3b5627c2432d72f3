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

#include "files/atomic_write.h"
#include "files/fs_log.h"
#include "files/fs_paths.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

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

}  // namespace plotvane::app
