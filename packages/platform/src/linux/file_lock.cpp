/*
 * Takes advisory flock locks on lock files, and derives the lock file of a drawing from its
 * resolved path so that different spellings of one drawing meet at the same lock. Both
 * acquire_drawing_lock forms go through drawing_lock_path and then FileLock::acquire; the one with
 * patience polls first and blocks only afterwards. The kernel ties the lock to the open file, so
 * the descriptor has to live as long as the lock.
 */
#include "plotvane/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/product.h"
#include "system_calls.h"

namespace plotvane::platform {
namespace {

// The base path of a drawing's lock: its canonical path, or for a drawing that does
// not exist yet its canonical parent joined with its name.
std::expected<std::filesystem::path, PlatformError> lock_base(
    const std::filesystem::path& drawing) {
  auto resolved = canonical_path(drawing);
  if (resolved) return resolved;
  // Only "not found" leads on to the parent folder; another failure, such as a denied search, goes
  // back to the caller.
  if (!resolved.error().is_not_found()) return resolved;

  const auto name = drawing.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(PlatformError::with_text(EINVAL, "Missing drawing filename"));
  auto parent = drawing.parent_path();
  // A bare "new.txt" has an empty parent, so it resolves against the current folder.
  if (parent.empty()) parent = ".";
  auto resolved_parent = canonical_path(parent);
  if (!resolved_parent) return std::unexpected(resolved_parent.error());
  return *resolved_parent / name;
}

}  // namespace

std::expected<FileLock, PlatformError> FileLock::acquire(const std::filesystem::path& path,
                                                         LockKind kind, LockWait wait) {
  UniqueFd fd(system_calls::table.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(PlatformError::from_errno(errno));
  int operation = kind == LockKind::exclusive ? LOCK_EX : LOCK_SH;
  if (wait == LockWait::try_once) operation |= LOCK_NB;
  while (::flock(fd.get(), operation) != 0) {
    // A signal handler can interrupt a blocking flock, which is no refusal, so the call is
    // repeated.
    if (errno == EINTR) continue;
    return std::unexpected(PlatformError::from_errno(errno));
  }
  return FileLock(path, std::move(fd));
}

std::expected<std::filesystem::path, PlatformError> drawing_lock_path(
    const std::filesystem::path& drawing) {
  auto base = lock_base(drawing);
  if (!base) return std::unexpected(base.error());
  std::string text = base->native();
  text += product::kDrawingLockSuffix;
  return std::filesystem::path(std::move(text));
}

std::expected<DrawingLock, PlatformError> acquire_drawing_lock(
    const std::filesystem::path& drawing) {
  auto path = drawing_lock_path(drawing);
  if (!path) return std::unexpected(path.error());
  return FileLock::acquire(*path, LockKind::exclusive, LockWait::wait);
}

std::expected<DrawingLock, PlatformError> acquire_drawing_lock(
    const std::filesystem::path& drawing, std::chrono::milliseconds patience,
    const std::function<void()>& on_wait) {
  auto path = drawing_lock_path(drawing);
  if (!path) return std::unexpected(path.error());
  constexpr auto kPoll = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    auto lock = FileLock::acquire(*path, LockKind::exclusive, LockWait::try_once);
    // Only "would block" is worth another try; success and real errors both return here.
    if (lock || !lock.error().is_would_block()) return lock;
    // Checked after the attempt, so even zero patience tries once. With 50 ms, tries fall at about
    // 0, 20, 40 and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  // Runs at most once, just before a wait that has no time limit.
  if (on_wait) on_wait();
  return FileLock::acquire(*path, LockKind::exclusive, LockWait::wait);
}

}  // namespace plotvane::platform
