#include "plotvane/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace plotvane::platform {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The process's umask, read without changing it (umask(2) would race other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::unexpected<PlatformError> last_error() {
  return std::unexpected(PlatformError::from_errno(errno));
}

std::expected<void, PlatformError> apply_mode(AtomicFileWriter& writer, FileModeSource source) {
  switch (source) {
    case FileModeSource::temp_default:
      return {};
    case FileModeSource::keep_existing: {
      struct stat st {};
      if (::stat(writer.target().c_str(), &st) == 0) return writer.set_mode(st.st_mode & 07777);
      if (errno != ENOENT) return last_error();
      [[fallthrough]];
    }
    case FileModeSource::umask_default:
      return writer.set_mode(0666 & ~current_umask());
  }
  return {};
}

std::expected<void, PlatformError> write_whole(const std::filesystem::path& target,
                                               std::span<const std::byte> bytes,
                                               const AtomicWriteOptions& options, bool replace) {
  auto writer = AtomicFileWriter::create(target, options.temp_pattern);
  if (!writer) return std::unexpected(writer.error());
  if (auto r = apply_mode(*writer, options.mode); !r) return r;
  if (auto r = writer->write(bytes); !r) return r;
  if (auto r = writer->sync(); !r) return r;
  return replace ? writer->commit_replace() : writer->commit_new();
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

std::expected<void, PlatformError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  // Some file systems cannot sync a folder; the rename itself is then all we get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

std::expected<AtomicFileWriter, PlatformError> AtomicFileWriter::create(
    const std::filesystem::path& target, std::string_view temp_pattern) {
  auto temp = TempFile::create(folder_of(target), temp_pattern);
  if (!temp) return std::unexpected(temp.error());
  return AtomicFileWriter(target, std::move(*temp));
}

std::expected<AtomicFileWriter, PlatformError> AtomicFileWriter::create_at(
    const std::filesystem::path& target, const std::filesystem::path& temp_path) {
  auto temp = TempFile::create_exact(temp_path);
  if (!temp) return std::unexpected(temp.error());
  return AtomicFileWriter(target, std::move(*temp));
}

std::expected<void, PlatformError> AtomicFileWriter::copy_mode_from(
    const std::filesystem::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return last_error();
  return set_mode(st.st_mode & 07777);
}

std::expected<void, PlatformError> AtomicFileWriter::set_mode(unsigned mode) {
  if (::fchmod(temp_.fd(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::expected<void, PlatformError> AtomicFileWriter::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(temp_.fd(), bytes.data(), bytes.size());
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
  if (::fsync(temp_.fd()) != 0) return last_error();
  return {};
}

std::expected<void, PlatformError> AtomicFileWriter::commit_replace() {
  if (::rename(temp_.path().c_str(), target_.c_str()) != 0) return last_error();
  temp_.release();
  return sync_folder(folder_of(target_));
}

std::expected<void, PlatformError> AtomicFileWriter::commit_new() {
  if (::renameat2(AT_FDCWD, temp_.path().c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // No RENAME_NOREPLACE on this file system: a hard link is just as exclusive.
    if (::link(temp_.path().c_str(), target_.c_str()) != 0) return last_error();
    temp_.remove();
  } else {
    temp_.release();
  }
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
