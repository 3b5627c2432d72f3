// Temporary files and folders owned by RAII objects. Each live one is listed
// process-wide, so the interrupt watcher can remove it when the process is stopped
// by a signal. Names come from the caller's pattern: six "X" followed by an optional
// suffix (".tmpXXXXXX", "plotvane_local_XXXXXX.sqlite"); the X are replaced by random
// letters and digits and creation never overwrites an existing file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

class TempFile {
 public:
  // Creates a new file, mode 0600, in `folder` (must exist) named from `pattern`.
  // Errors: EINVAL for a pattern without "XXXXXX", or the creation's errno.
  static std::expected<TempFile, PlatformError> create(const std::filesystem::path& folder,
                                                       std::string_view pattern);
  // Creates exactly `path` with `mode` (0600, or e.g. 0666 to take the umask's mode);
  // EEXIST when it exists.
  static std::expected<TempFile, PlatformError> create_exact(const std::filesystem::path& path,
                                                             unsigned mode = 0600);
  // A file whose name marks its owner: the pattern's six "X" become six random letters or
  // digits followed by "-{pid}" ("plotvane_local_XXXXXX.sqlite" gives
  // "plotvane_local_a8Zk3Q-4242.sqlite"). First removes, in `folder`, this user's regular
  // files of the same pattern (SQLite's "-journal", "-wal" and "-shm" companions included)
  // whose owner process is gone. Created exclusively with `mode` under the umask. Errors:
  // EINVAL for a pattern without "XXXXXX", EEXIST after 100 taken names, else the errno.
  static std::expected<TempFile, PlatformError> create_marked(const std::filesystem::path& folder,
                                                              std::string_view pattern,
                                                              unsigned mode = 0600);

  // An owner of nothing (path() empty, fd() -1).
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();  // removes the file unless released

  const std::filesystem::path& path() const { return path_; }
  // The open read-write descriptor (close-on-exec); valid until close() or destruction.
  int fd() const { return fd_.get(); }
  // Closes the descriptor; the file stays until the owner goes away.
  void close() { fd_.reset(); }
  // Keeps the file on disk for good and returns its path; the owner forgets it.
  std::filesystem::path release();
  // Removes the file now (errors ignored); afterwards the owner is empty.
  void remove();

 private:
  TempFile(std::filesystem::path path, UniqueFd fd);
  std::filesystem::path path_;
  UniqueFd fd_;
};

class TempDir {
 public:
  // Creates a new folder, mode 0700, in `folder` named from `pattern` (six "X", an
  // optional suffix). Errors as TempFile::create.
  static std::expected<TempDir, PlatformError> create(const std::filesystem::path& folder,
                                                      std::string_view pattern);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  ~TempDir();  // removes the folder and everything in it; links are not followed

  const std::filesystem::path& path() const { return path_; }
  // A folder whose name marks its owner as TempFile::create_marked's files do
  // ("plotvane_python_XXXXXX" gives "plotvane_python_a8Zk3Q-4242"). First removes, in
  // `folder`, this user's folders named exactly from the same pattern whose owner process is
  // gone, with everything in them (links are not followed). Errors as create_marked.
  static std::expected<TempDir, PlatformError> create_marked(const std::filesystem::path& folder,
                                                             std::string_view pattern);

  std::filesystem::path release();
  void remove();

 private:
  explicit TempDir(std::filesystem::path path);
  std::filesystem::path path_;
};

// A read-write file (mode 0600, close-on-exec) in `folder` that no name reaches, gone when
// its descriptor closes: O_TMPFILE where the file system has it, else a file named from
// `fallback_pattern` (six "X" last) removed at once. Errors: the fallback's errno.
std::expected<UniqueFd, PlatformError> create_unnamed_file(const std::filesystem::path& folder,
                                                           std::string_view fallback_pattern);

// The owner's process id of a name create_marked made from `pattern` (or of one of its
// SQLite companions), else nullopt.
std::optional<long> marked_name_pid(std::string_view name, std::string_view pattern);

// Whether process `pid` is gone (never true for a live process, whoever runs it).
bool process_is_gone(long pid);

// Removes, in `folder`, the regular files of this user whose names `name_pid` maps to the id
// of their owner process, where that process is gone (nullopt: a name not to touch). Never
// this process's own files. Failures are ignored.
void remove_dead_process_files(
    const std::filesystem::path& folder,
    const std::function<std::optional<long>(std::string_view)>& name_pid);

// Removes `path` and, for a folder, everything below it without following links.
// Errors are ignored: used for cleanup.
void remove_tree_quietly(const std::filesystem::path& path);

}  // namespace plotvane::platform
