#include "files/drawing_save.h"

#include "file_scope/fs_paths.h"
#include "files/drawing_log.h"
#include "files/regular_file.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/sha256.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlreadyExists =
    "The drawing already exists. Reopen it or choose Save As.";
constexpr std::string_view kChangedOnDisk = "The drawing changed on disk.";

// The checks of a save, under the drawing lock: the log merged into the drawing first, then
// existence, and the stale-copy hash or the overwrite flag.
Result<void> check_save(const fs::path& target, const std::optional<std::string>& expected_hash,
                        bool allow_overwrite) {
  if (auto merged = checkpoint_drawing_log(target); !merged) return merged;
  if (!platform::file_status(target)) return {};
  if (!expected_hash) {
    if (!allow_overwrite) return fail(DesktopError::failed(std::string(kAlreadyExists)));
    return {};
  }
  auto current = read_regular_file(target);
  if (!current) return fail_with(current.error());
  const std::string_view bytes(reinterpret_cast<const char*>(current->data()), current->size());
  if (platform::sha256_hex(bytes) != *expected_hash)
    return fail(DesktopError::failed(std::string(kChangedOnDisk)));
  return {};
}

Result<void> save_under_lock(const fs::path& target, const WriteSource& payload,
                             const std::optional<std::string>& expected_hash,
                             bool allow_overwrite) {
  // A body still arriving goes to its temporary file before the lock is taken, so a sender
  // that stalls holds up no other writer of the drawing. The checks run under the lock
  // before it too, so a refused save reads nothing of the body; they run again once it is
  // in, against what another writer may have saved meanwhile.
  std::optional<platform::AtomicFileWriter> staged;
  if (payload.stream != nullptr) {
    {
      auto lock = platform::acquire_drawing_lock(target);
      if (!lock) return fail(DesktopError::of(lock.error()));
      if (auto verdict = check_save(target, expected_hash, allow_overwrite); !verdict)
        return verdict;
    }
    auto written = stage_file(target, payload);
    if (!written) return fail_with(written.error());
    staged.emplace(std::move(*written));
  }
  auto lock = platform::acquire_drawing_lock(target);
  if (!lock) return fail(DesktopError::of(lock.error()));
  if (auto verdict = check_save(target, expected_hash, allow_overwrite); !verdict) return verdict;
  Result<void> done = staged ? put_in_place(*staged) : write_file_atomically(target, payload);
  // The old drawing's log would be replayed over the new one at its next open.
  if (done) remove_drawing_log(target);
  return done;  // the lock is released after the write
}

}  // namespace

FsResult<void> save_native_drawing_at(const fs::path& path, const WriteSource& payload,
                                      const std::optional<std::string>& expected_hash,
                                      bool allow_overwrite) {
  if (payload.size() == 0) return fs_fail(DesktopError::failed(std::string(kEmptyPayload)), path);
  if (!platform::is_usable_path_text(path.native()))
    return fs_fail(DesktopError::failed(std::string(kNulInPath)), path);
  fs::path target = path;
  if (auto canonical = canonicalize(path)) target = *canonical;
  return at_path(save_under_lock(target, payload, expected_hash, allow_overwrite), target);
}

FsResult<void> save_native_drawing(std::string_view path_text, std::span<const uint8_t> payload,
                                   const std::optional<std::string>& expected_hash,
                                   bool allow_overwrite) {
  const fs::path path(normalize_fs_path(path_text));
  if (payload.empty()) return fs_fail(DesktopError::failed(std::string(kEmptyPayload)), path);
  return save_native_drawing_at(path, WriteSource{payload, nullptr}, expected_hash,
                                allow_overwrite);
}

}  // namespace plotvane::app
