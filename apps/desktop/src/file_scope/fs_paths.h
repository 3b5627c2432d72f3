// Paths as the front end names them, and the file scope: what the page may reach on
// disk. Every file command goes through here before it touches a file.
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kOutsideScope =
    "File is outside the native filesystem scope; select it in the file picker";
inline constexpr std::string_view kNoParent = "File has no parent directory";
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";

// Trims white space, turns a "file:" URL into a path; any other text is kept as is.
std::string normalize_fs_path(std::string_view text);

// realpath, refusing a NUL byte before any system call.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);
// Lossy UTF-8 text of a path.
std::string path_text(const std::filesystem::path& path);

// The application's data folder, as the shell resolves it (not created).
Result<std::filesystem::path> data_folder(const shell::App& app);

void allow_path_in_fs_scope(const shell::App& app, std::string_view text);

// The canonical path to use from now on, or why the path may not be used. A file not
// there yet is its canonical parent with its name appended.
Result<std::filesystem::path> ensure_path_in_fs_scope(const shell::App& app, std::string_view text);
// As ensure_path_in_fs_scope, for a path already normalised (or used unchanged).
Result<std::filesystem::path> ensure_in_fs_scope(const shell::App& app,
                                                 const std::filesystem::path& path);
// For a folder to be created with its parents: the nearest existing ancestor is
// canonicalised and the missing names appended; ".." among them is refused.
Result<std::filesystem::path> ensure_new_tree_in_fs_scope(const shell::App& app,
                                                          const std::filesystem::path& path);
// Whether a canonical candidate lies under the data folder or in the shell's scope.
Result<std::filesystem::path> judge_in_fs_scope(const shell::App& app,
                                                std::filesystem::path candidate);
// The data folder itself, its ancestors and the three state files cannot be written,
// renamed or removed through the file commands.
bool is_protected_path(const shell::App& app, const std::filesystem::path& canonical);

// For a command that acts on the name (remove, rename): the entry itself, not what a link at
// its place points to; a link is its canonical parent with the last name appended.
Result<std::filesystem::path> ensure_entry_in_fs_scope(const shell::App& app,
                                                       const std::filesystem::path& path);
// A path a command will write, rename or remove: kOutsideScope for a protected path, else
// `path` as it came (its error included).
Result<std::filesystem::path> writable_in_fs_scope(const shell::App& app,
                                                   Result<std::filesystem::path> path);

// Whether the file name ends in ".jex", in any case.
bool has_jex_extension(const std::filesystem::path& path);

}  // namespace plotvane::app
