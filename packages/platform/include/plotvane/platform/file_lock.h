// Whole-file advisory locks between processes (flock). The lock file is opened
// read-write, created 0666 under the umask when missing, never truncated, written or
// deleted; closing the handle releases the lock. Locks of this kind ignore fcntl
// record locks (which this codebase never uses), and they are not re-entrant: a
// second handle in the same process waits like any other process.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

enum class LockKind { exclusive, shared };
enum class LockWait {
  wait,      // block without time-out until the lock is granted
  try_once,  // fail at once with an error whose is_would_block() is true
};

class FileLock {
 public:
  // Opens (creating when missing) `path` and takes the lock. Errors: the open's
  // errno (missing or read-only folder, ...) or EWOULDBLOCK for try_once. On failure
  // nothing is held; a newly created lock file may remain.
  static std::expected<FileLock, PlatformError> acquire(const std::filesystem::path& path,
                                                        LockKind kind, LockWait wait);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the descriptor releases the lock

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// The lock that the desktop's saves and the command-line tool's changing commands
// take around a drawing: an exclusive, waiting FileLock on "<base>.plotvane-lock",
// where <base> is the drawing's canonical path, or, for a drawing that does not exist
// yet, its canonical parent folder ("." when the path has none) joined with its file
// name. A path with no usable file name (empty, "..", ending in "/") fails with EINVAL
// "Missing drawing filename"; a parent that cannot be canonicalised fails with that
// error; any other canonicalisation failure is returned unchanged.
using DrawingLock = FileLock;
std::expected<DrawingLock, PlatformError> acquire_drawing_lock(
    const std::filesystem::path& drawing);

// As acquire_drawing_lock, but when the lock is not granted within `patience` (another
// program holds it), calls `on_wait` once and goes on waiting without a time-out.
std::expected<DrawingLock, PlatformError> acquire_drawing_lock(
    const std::filesystem::path& drawing, std::chrono::milliseconds patience,
    const std::function<void()>& on_wait);

// The lock file path acquire_drawing_lock would use (same rules and errors), without
// opening anything.
std::expected<std::filesystem::path, PlatformError> drawing_lock_path(
    const std::filesystem::path& drawing);

}  // namespace plotvane::platform
