#include "files/binary_files.h"

#include <algorithm>
#include <cerrno>

#include "file_scope/fs_paths.h"
#include "files/drawing_log.h"
#include "files/drawing_save.h"
#include "files/file_grants.h"
#include "files/fs_answer.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "files/raw_headers.h"
#include "files/regular_file.h"
#include "ipc/command_row.h"
#include "ipc/messages.h"
#include "jex/write_ahead_log.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/unique_fd.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// The open file for the channel to send, when it is large and the caller takes it;
// otherwise its bytes.
Result<BinaryRead> read_file(const fs::path& path, bool file_body) {
  auto file = open_regular_file(path);
  if (!file) return fail_with(file.error());
  const uint64_t size = file->status.size;
  if (file_body && size >= kFileBodyFrom) {
    auto body = std::make_shared<shell::FileBody>();
    body->fd = std::move(file->fd);
    body->size = size;
    return BinaryRead{{}, std::move(body)};
  }
  auto bytes = read_regular_file(*file);
  if (!bytes) return fail_with(bytes.error());
  return BinaryRead{std::move(*bytes), nullptr};
}

// Committed frames still in the log beside a plain drawing go into it first, under the
// drawing lock, so the bytes read are the drawing as SQLite reads it. The file is opened
// while the lock is held: a save that follows replaces the name, not what was opened.
Result<BinaryRead> read_drawing_with_log(const fs::path& path, bool file_body) {
  auto lock = platform::acquire_drawing_lock(path);
  if (!lock) return fail_with(lock.error());
  if (auto merged = checkpoint_drawing_log(path); !merged) return fail_with(merged.error());
  return read_file(path, file_body);
}

}  // namespace

Result<std::string> read_path_header(const shell::Headers& headers) {
  auto value = text_header(headers, kPathHeader);
  if (!value)
    return fail(DesktopError::invalid_args("Missing " + std::string(kPathHeader) + " header"));
  if (value->size() > kLongestPathText) {
    return fail(DesktopError::invalid_args(std::string(kPathHeader) + ": " +
                                           messages::path_too_long(kLongestPathText)));
  }
  return normalize_fs_path("file://" + *value);
}

Result<FsResult<void>> write_binary_blocking(BinaryWriteJob job) {
  // The header's path is already normalised: judged as it is, not trimmed again.
  auto approved = ensure_in_fs_scope(job.app, fs::path(job.path_text));
  if (!approved) return fail_with(approved.error());
  if (is_protected_path(job.app, *approved))
    return fail(DesktopError::not_allowed(std::string(kOutsideScope)));
  // The file written is the one approved; its text (lossy) names it to the grant list.
  const WriteSource source{job.bytes, job.stream.get()};
  if (job.drawing) {
    auto saved = save_native_drawing_at(*approved, source, job.expected_hash, job.overwrite);
    // The drawing lock is released by now; the grant takes the grant list's own lock.
    if (saved) (void)grant_local_file(job.app, path_text(*approved));
    return saved;
  }
  auto done = write_file_atomically(*approved, source);
  if (!done) log_fs_error("Error writing file: {}", done.error().message());
  return at_path(std::move(done), *approved);
}

Result<BinaryRead> read_binary_blocking(const shell::App& app, std::string_view path_text,
                                        bool file_body) {
  auto approved = ensure_path_in_fs_scope(app, path_text);
  if (!approved) return fail_with(approved.error());
  if (jex::has_nonempty_wal(*approved)) return read_drawing_with_log(*approved, file_body);
  return read_file(*approved, file_body);
}

Outcome fs_write_binary(const shell::App& app, RawRequest& request) {
  auto path = read_path_header(request.headers);
  if (!path) return fail_with(path.error());
  if (!request.is_raw) return fail(DesktopError::invalid_args(std::string(kBinaryBodyRequired)));
  BinaryWriteJob job{app,
                     std::move(*path),
                     std::move(request.body),
                     std::move(request.stream),
                     text_header(request.headers, kExpectedHashHeader),
                     flag_header(request.headers, kDrawingHeader),
                     flag_header(request.headers, kOverwriteHeader)};
  auto done = write_binary_blocking(std::move(job));
  if (!done) return fail_with(done.error());
  return JsonAnswer{to_json(*done)};
}

Outcome fs_read_binary(const shell::App& app, const std::string& file_path,
                       FileBodies file_bodies) {
  auto done = read_binary_blocking(app, file_path, file_bodies.taken);
  if (!done) return fail_with(done.error());
  return RawAnswer{std::move(done->bytes), std::move(done->file)};
}

}  // namespace plotvane::app
