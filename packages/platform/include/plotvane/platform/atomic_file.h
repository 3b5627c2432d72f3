// Files that readers never see half-written: the bytes go to a temporary file in the
// target's folder, are flushed with fsync, and the temporary file is renamed into
// place; the folder is then flushed too. On any failure the temporary file is removed
// and the target is untouched.
//
// Temporary files made from a pattern carry the creating process id: the pattern's six
// "X" become six random letters or digits followed by "-{pid}" (".tmpXXXXXX" gives
// ".tmpa8Zk3Q-4242"). Creating one first removes, in the same folder, the files of that
// pattern which dead processes of this user left behind (a killed writer's litter).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "plotvane/platform/error.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

enum class FileModeSource {
  temp_default,   // the temporary file's 0600
  umask_default,  // 0666 under the process's umask, like a newly created file
  keep_existing,  // the replaced file's mode (umask_default when there is none)
};

inline constexpr std::string_view kAtomicTempPattern = ".tmpXXXXXX";

struct AtomicWriteOptions {
  FileModeSource mode = FileModeSource::keep_existing;
  // Name pattern of the temporary file (six "X", an optional suffix), see above.
  std::string_view temp_pattern = kAtomicTempPattern;
};

// Replaces (or creates) `target` with `bytes`.
std::expected<void, PlatformError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::byte> bytes,
                                                           const AtomicWriteOptions& options = {});
std::expected<void, PlatformError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           const AtomicWriteOptions& options = {});

// Publishes `target` only when it does not exist yet (renameat2 RENAME_NOREPLACE,
// link+unlink where the file system lacks it). An existing target fails with EEXIST
// and is left untouched.
std::expected<void, PlatformError> publish_new_file_atomically(
    const std::filesystem::path& target, std::span<const std::byte> bytes,
    const AtomicWriteOptions& options = {});
std::expected<void, PlatformError> publish_new_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    const AtomicWriteOptions& options = {});

// Step by step, for callers that word each step's failure themselves or stream the
// content. Destroying an uncommitted writer removes its temporary file.
class AtomicFileWriter {
 public:
  // Creates the temporary file beside `target` from `temp_pattern` (see the top of this
  // file; "." is the folder of a path without one), with the mode `mode` gives it.
  static std::expected<AtomicFileWriter, PlatformError> create(
      const std::filesystem::path& target, std::string_view temp_pattern = kAtomicTempPattern,
      FileModeSource mode = FileModeSource::temp_default);
  // As create, but with an exact temporary path chosen by the caller (must be in the
  // target's folder); fails with EEXIST when it exists. No sweep: the caller's names are
  // its own.
  static std::expected<AtomicFileWriter, PlatformError> create_at(
      const std::filesystem::path& target, const std::filesystem::path& temp_path,
      FileModeSource mode = FileModeSource::temp_default);
  // The output of a program that writes a file the way `cp` treats its target:
  // - a symbolic link is followed to the file it names (a dangling link creates that file);
  // - an existing target that is not a regular file (a FIFO, a character device) is opened
  //   and written where it is, without a temporary file (renaming over it would replace
  //   the node itself); a folder fails with EISDIR, a socket with ENXIO and the text
  //   "{path} is a socket, not a file" (see place_output);
  // - otherwise as create with the default pattern, keeping an existing target's
  //   permission bits (or `keep_mode` when given; 0666 under the umask for a new file).
  // Errors: the errno of the step that failed (ELOOP after 40 links).
  static std::expected<AtomicFileWriter, PlatformError> create_output(
      const std::filesystem::path& target, std::optional<unsigned> keep_mode = std::nullopt);

  AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
  AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept = default;
  ~AtomicFileWriter() = default;

  // The file written in the end (for create_output, after following links).
  const std::filesystem::path& target() const { return target_; }
  // The temporary file (empty when written in place).
  const std::filesystem::path& temp_path() const { return temp_.path(); }
  // Whether the target itself is written (create_output on a FIFO or a device).
  bool in_place() const { return in_place_fd_.get() >= 0; }
  // The descriptor written to (owned by the writer).
  int fd() const { return in_place() ? in_place_fd_.get() : temp_.fd(); }

  // Gives the temporary file the mode of `source` (its stat, links followed).
  std::expected<void, PlatformError> copy_mode_from(const std::filesystem::path& source);
  std::expected<void, PlatformError> set_mode(unsigned mode);
  // Writes all bytes (retrying short writes and EINTR).
  std::expected<void, PlatformError> write(std::span<const std::byte> bytes);
  std::expected<void, PlatformError> write(std::string_view bytes);
  // fsync of the file written (in place, a file that cannot be flushed is not an error).
  std::expected<void, PlatformError> sync();
  // Renames over the target (replacing it), then fsyncs the folder. After success the
  // writer is spent. On failure the temporary file is removed by the destructor. In place:
  // closes the target (its close error is reported).
  std::expected<void, PlatformError> commit_replace();
  // Publishes without replacing: EEXIST when the target exists.
  std::expected<void, PlatformError> commit_new();

 private:
  AtomicFileWriter(std::filesystem::path target, TempFile temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  AtomicFileWriter(std::filesystem::path target, UniqueFd in_place)
      : target_(std::move(target)), in_place_fd_(std::move(in_place)) {}
  std::filesystem::path target_;
  TempFile temp_;
  UniqueFd in_place_fd_;
};

// How create_output writes `target`, decided from the file system without opening it.
enum class OutputPlacement {
  replaced,  // a regular file or a new path: a temporary sibling renamed over it
  in_place,  // a FIFO or a device: opened and written where it is
};
struct OutputTarget {
  std::filesystem::path path;  // `target` with its links followed
  OutputPlacement placement = OutputPlacement::replaced;
  std::optional<unsigned> existing_mode;  // permission bits of a regular file that exists
};
// Errors: EISDIR for a folder; ENXIO with the text "{path} is a socket, not a file" for a
// socket (opening one would fail with a text that names no cause); follow_links' errors.
std::expected<OutputTarget, PlatformError> place_output(const std::filesystem::path& target);

// fsync of a folder (after a rename or an unlink in it).
std::expected<void, PlatformError> sync_folder(const std::filesystem::path& folder);

// `path` with every symbolic link along the last component followed (relative links from
// the link's folder); a dangling link gives the path it names. Errors: ELOOP after 40 links,
// readlink's errno.
std::expected<std::filesystem::path, PlatformError> follow_links(const std::filesystem::path& path);

}  // namespace plotvane::platform
