// Files that readers never see half-written: the bytes go to a temporary file in the
// target's folder, are flushed with fsync, and the temporary file is renamed into
// place; the folder is then flushed too. On any failure the temporary file is removed
// and the target is untouched.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "plotvane/platform/error.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::platform {

enum class FileModeSource {
  temp_default,   // the temporary file's 0600
  umask_default,  // 0666 under the process's umask, like a newly created file
  keep_existing,  // the replaced file's mode (umask_default when there is none)
};

struct AtomicWriteOptions {
  FileModeSource mode = FileModeSource::keep_existing;
  // Name pattern of the temporary file, as for TempFile.
  std::string_view temp_pattern = ".tmpXXXXXX";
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
  // Creates the temporary file beside `target` from `temp_pattern` ("." is the folder
  // of a path without one).
  static std::expected<AtomicFileWriter, PlatformError> create(
      const std::filesystem::path& target, std::string_view temp_pattern = ".tmpXXXXXX");
  // As create, but with an exact temporary path chosen by the caller (must be in the
  // target's folder); fails with EEXIST when it exists.
  static std::expected<AtomicFileWriter, PlatformError> create_at(
      const std::filesystem::path& target, const std::filesystem::path& temp_path);

  AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
  AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept = default;
  ~AtomicFileWriter() = default;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_.path(); }

  // Gives the temporary file the mode of `source` (its stat, links followed).
  std::expected<void, PlatformError> copy_mode_from(const std::filesystem::path& source);
  std::expected<void, PlatformError> set_mode(unsigned mode);
  // Writes all bytes (retrying short writes and EINTR).
  std::expected<void, PlatformError> write(std::span<const std::byte> bytes);
  std::expected<void, PlatformError> write(std::string_view bytes);
  // fsync of the temporary file.
  std::expected<void, PlatformError> sync();
  // Renames over the target (replacing it), then fsyncs the folder. After success the
  // writer is spent. On failure the temporary file is removed by the destructor.
  std::expected<void, PlatformError> commit_replace();
  // Publishes without replacing: EEXIST when the target exists.
  std::expected<void, PlatformError> commit_new();

 private:
  AtomicFileWriter(std::filesystem::path target, TempFile temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  std::filesystem::path target_;
  TempFile temp_;
};

// fsync of a folder (after a rename or an unlink in it).
std::expected<void, PlatformError> sync_folder(const std::filesystem::path& folder);

}  // namespace plotvane::platform
