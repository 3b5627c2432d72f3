// Temporary files and folders owned by RAII objects. Each live one is listed
// process-wide, so the interrupt watcher can remove it when the process is stopped
// by a signal. Names come from the caller's pattern: six "X" followed by an optional
// suffix (".tmpXXXXXX", "plotvane_local_XXXXXX.sqlite"); the X are replaced by random
// letters and digits and creation never overwrites an existing file.
#pragma once

#include <expected>
#include <filesystem>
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
  // Creates exactly `path`, mode 0600; EEXIST when it exists.
  static std::expected<TempFile, PlatformError> create_exact(const std::filesystem::path& path);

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
  std::filesystem::path release();
  void remove();

 private:
  explicit TempDir(std::filesystem::path path);
  std::filesystem::path path_;
};

// Removes `path` and, for a folder, everything below it without following links.
// Errors are ignored: used for cleanup.
void remove_tree_quietly(const std::filesystem::path& path);

}  // namespace plotvane::platform
