/*
 * Replaces or creates files so that the target's name leads to the old content or the complete new
 * one. A writer is created over a temporary file, then write, sync and one commit follow in that
 * order, and the commit moves the temporary file to the target's name. Targets such as devices are
 * written in place instead, with no rename. write_whole runs the sequence for the one-call
 * functions, and failures travel back as PlatformError values.
 */
#include "plotvane/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "system_calls.h"

namespace plotvane::platform {
namespace {

// A bare name such as "out.txt" has an empty parent, which cannot be opened as a folder, so it
// becomes ".". Temporary files go in this folder because a rename cannot cross file systems.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

constexpr int kMaxLinks = 40;
constexpr unsigned kNewFileMode = 0666;  // under the umask, like any new file

// Call it directly after the failed call, before anything else can change errno.
std::unexpected<PlatformError> last_error() {
  return std::unexpected(PlatformError::from_errno(errno));
}

// The mode a temporary file is created with: never more than it ends with, so nobody can
// open it in between (the umask applies on top).
std::expected<unsigned, PlatformError> creation_mode(const std::filesystem::path& target,
                                                     FileModeSource source) {
  if (source == FileModeSource::temp_default) return 0600u;
  // The set-id bits are left out at this stage and come with apply_mode. A missing target is no
  // failure: the file then gets the mode of a new one.
  if (source == FileModeSource::keep_existing) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return static_cast<unsigned>(st.st_mode & 0777);
    if (errno != ENOENT) return last_error();
  }
  return kNewFileMode;
}

// After creation under the umask: the exact bits of a kept mode (set-id bits included).
std::expected<void, PlatformError> apply_mode(AtomicFileWriter& writer, FileModeSource source) {
  if (source != FileModeSource::keep_existing) return {};
  struct stat st {};
  if (::stat(writer.target().c_str(), &st) == 0) return writer.set_mode(st.st_mode & 07777);
  if (errno != ENOENT) return last_error();
  return {};
}

// The codes that sync lets pass for a target written in place, such as a pipe or terminal, which
// has no storage to flush. For a temporary file they still count as failures.
bool ignorable_sync_error(int err) {
  return err == EINVAL || err == EROFS || err == ENOTSUP || err == EBADF;
}

// The sync comes before the commit so that the new name cannot reach the disk ahead of the bytes
// it stands for.
std::expected<void, PlatformError> write_whole(const std::filesystem::path& target,
                                               std::span<const std::byte> bytes,
                                               const AtomicWriteOptions& options, bool replace) {
  auto writer = AtomicFileWriter::create(target, options.temp_pattern, options.mode);
  if (!writer) return std::unexpected(writer.error());
  if (auto r = writer->write(bytes); !r) return r;
  if (auto r = writer->sync(); !r) return r;
  return replace ? writer->commit_replace() : writer->commit_new();
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

// A rename changes the folder's entries, so the folder itself has to be flushed for the new name
// to outlast a crash.
std::expected<void, PlatformError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(system_calls::table.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd) return last_error();
  // Some file systems cannot sync a folder; the rename itself is then all we get.
  if (system_calls::table.fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

// Renaming onto a link would replace the link and not the file behind it, so the final path is
// found first. A path that lstat cannot read is returned as it is; a dangling link therefore gives
// the path it points to.
std::expected<std::filesystem::path, PlatformError> follow_links(
    const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // Up to 40 links resolve, as the extra pass looks at what the last one led to. A longer chain or
  // a loop ends in ELOOP.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems, /proc among them, report a link size of 0, hence the fallback. readlink
    // writes no terminator, so the buffer is cut to the returned count below.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return last_error();
    link.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(link);
    // A relative link counts from the folder that holds it, not from the working directory: a/b
    // pointing to c gives a/c.
    current = next.is_absolute() ? next : folder_of(current) / next;
  }
  return std::unexpected(PlatformError::from_errno(ELOOP));
}

std::expected<AtomicFileWriter, PlatformError> AtomicFileWriter::create(
    const std::filesystem::path& target, std::string_view temp_pattern, FileModeSource mode) {
  auto initial = creation_mode(target, mode);
  if (!initial) return std::unexpected(initial.error());
  auto temp = TempFile::create_marked(folder_of(target), temp_pattern, *initial);
  if (!temp) return std::unexpected(temp.error());
  AtomicFileWriter writer(target, std::move(*temp));
  // The umask may have removed bits at creation, but it does not act on fchmod, so a kept mode is
  // set again here.
  if (auto r = apply_mode(writer, mode); !r) return std::unexpected(r.error());
  return writer;
}

// Works as create does, but the caller names the temporary file. It must be on the target's file
// system for the commit's rename to succeed.
std::expected<AtomicFileWriter, PlatformError> AtomicFileWriter::create_at(
    const std::filesystem::path& target, const std::filesystem::path& temp_path,
    FileModeSource mode) {
  auto initial = creation_mode(target, mode);
  if (!initial) return std::unexpected(initial.error());
  auto temp = TempFile::create_exact(temp_path, *initial);
  if (!temp) return std::unexpected(temp.error());
  AtomicFileWriter writer(target, std::move(*temp));
  if (auto r = apply_mode(writer, mode); !r) return std::unexpected(r.error());
  return writer;
}

// Decides how an output path can be written. A device or pipe is marked in_place, because a rename
// would put a regular file where it stood.
std::expected<OutputTarget, PlatformError> place_output(const std::filesystem::path& given) {
  auto followed = follow_links(given);
  if (!followed) return std::unexpected(followed.error());
  OutputTarget out;
  out.path = std::move(*followed);
  struct stat st {};
  // With nothing there yet, no existing mode is reported.
  if (::stat(out.path.c_str(), &st) != 0) return out;
  if (S_ISDIR(st.st_mode)) return std::unexpected(PlatformError::from_errno(EISDIR));
  if (S_ISSOCK(st.st_mode))
    return std::unexpected(
        PlatformError::with_text(ENXIO, out.path.string() + " is a socket, not a file"));
  if (S_ISREG(st.st_mode)) {
    out.existing_mode = static_cast<unsigned>(st.st_mode & 0777);
  } else {
    out.placement = OutputPlacement::in_place;
  }
  return out;
}

std::expected<AtomicFileWriter, PlatformError> AtomicFileWriter::create_output(
    const std::filesystem::path& given, std::optional<unsigned> keep_mode) {
  auto placed = place_output(given);
  if (!placed) return std::unexpected(placed.error());
  std::filesystem::path target = std::move(placed->path);
  if (placed->placement == OutputPlacement::in_place) {
    // The target exists, so O_CREAT is not needed. O_NOCTTY keeps a terminal from becoming the
    // process's controlling one.
    UniqueFd fd(
        system_calls::table.open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd) return last_error();
    return AtomicFileWriter(std::move(target), std::move(fd));
  }
  // The caller's mode goes before that of the file being replaced; with neither, the umask
  // decides. When there is a mode to set, the file starts as 0600, so other users cannot open it
  // before the mode is applied.
  if (!keep_mode) keep_mode = placed->existing_mode;
  auto writer = create(target, kAtomicTempPattern,
                       keep_mode ? FileModeSource::temp_default : FileModeSource::umask_default);
  if (!writer) return std::unexpected(writer.error());
  if (keep_mode) {
    if (auto r = writer->set_mode(*keep_mode); !r) return std::unexpected(r.error());
  }
  return writer;
}

// Takes the set-id and sticky bits too, and reads the mode of the file behind a link.
std::expected<void, PlatformError> AtomicFileWriter::copy_mode_from(
    const std::filesystem::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return last_error();
  return set_mode(st.st_mode & 07777);
}

std::expected<void, PlatformError> AtomicFileWriter::set_mode(unsigned mode) {
  // A target written in place keeps its own mode, so the request succeeds without doing anything.
  if (in_place()) return {};
  if (system_calls::table.fchmod(temp_.fd(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

// The system may take fewer bytes than offered, so the rest is sent again: if 6 of 10 are taken, 4
// remain. An interrupted call is repeated with the same bytes.
std::expected<void, PlatformError> AtomicFileWriter::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = system_calls::table.write(fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, PlatformError> AtomicFileWriter::write(std::string_view bytes) {
  return write(as_bytes(bytes));
}

std::expected<void, PlatformError> AtomicFileWriter::sync() {
  if (system_calls::table.fsync(fd()) != 0 && !(in_place() && ignorable_sync_error(errno)))
    return last_error();
  return {};
}

// In place there is nothing to rename, and the close is the last chance to hear of a write error.
// The descriptor is released first so that it is not closed twice.
std::expected<void, PlatformError> AtomicFileWriter::commit_replace() {
  if (in_place()) {
    if (::close(in_place_fd_.release()) != 0) return last_error();
    return {};
  }
  if (system_calls::table.rename(temp_.path().c_str(), target_.c_str()) != 0) return last_error();
  // The temporary name is gone after the rename, so its holder gives it up.
  temp_.release();
  // The target is replaced: a folder that cannot be flushed does not undo that.
  (void)sync_folder(folder_of(target_));
  return {};
}

std::expected<void, PlatformError> AtomicFileWriter::commit_new() {
  // A target written in place exists already, so it can never be published as new.
  if (in_place()) return std::unexpected(PlatformError::from_errno(EEXIST));
  // The check for an existing target and the rename are one step, so a file that appears at the
  // last moment is not overwritten.
  if (system_calls::table.renameat2(AT_FDCWD, temp_.path().c_str(), AT_FDCWD, target_.c_str(),
                                    RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // No RENAME_NOREPLACE on this file system: a hard link is just as exclusive.
    if (::link(temp_.path().c_str(), target_.c_str()) != 0) return last_error();
    // A link leaves two names on one file, so the temporary one has to go; after a rename there is
    // only the target's.
    temp_.remove();
  } else {
    temp_.release();
  }
  // An error here comes after the target has appeared: the file exists, but its name may not be on
  // the disk yet.
  return sync_folder(folder_of(target_));
}

std::expected<void, PlatformError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::byte> bytes,
                                                           const AtomicWriteOptions& options) {
  return write_whole(target, bytes, options, true);
}

std::expected<void, PlatformError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           const AtomicWriteOptions& options) {
  return write_whole(target, as_bytes(bytes), options, true);
}

// Fails if the target exists, and leaves that file as it was.
std::expected<void, PlatformError> publish_new_file_atomically(const std::filesystem::path& target,
                                                               std::span<const std::byte> bytes,
                                                               const AtomicWriteOptions& options) {
  return write_whole(target, bytes, options, false);
}

std::expected<void, PlatformError> publish_new_file_atomically(const std::filesystem::path& target,
                                                               std::string_view bytes,
                                                               const AtomicWriteOptions& options) {
  return write_whole(target, as_bytes(bytes), options, false);
}

}  // namespace plotvane::platform
