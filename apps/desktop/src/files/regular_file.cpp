/*
 * Opens a path, checks through the open descriptor that it is a regular file, and reads the
 * content into one buffer. open_regular_file settles what the file is and hands on the descriptor
 * with its status; the reader relies on that status for its first reservation and to decide
 * whether the byte limit applies. The overload that takes a path chains the two.
 */
#include "files/regular_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"

namespace plotvane::app {

std::string unsized_file_too_large(std::uint64_t limit) {
  return fmt::format("The file reports no size and holds more than {} bytes", limit);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  if (!platform::is_usable_path_text(path.native())) return fail(DesktopError::os(EINVAL));
  RegularFile file;
  // Without blocking: a FIFO would otherwise hold the open until a writer came.
  auto fd = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!fd) return fail_with(fd.error());
  file.fd = std::move(*fd);
  // The status is taken from the descriptor, not from the path, so what is checked here is what is
  // read later even if the path is replaced in between.
  auto status = platform::fd_status(file.fd.get());
  if (!status) return fail_with(status.error());
  file.status = *status;
  if (file.status.kind == platform::FileKind::directory) return fail(DesktopError::os(EISDIR));
  if (file.status.kind != platform::FileKind::regular)
    return fail(DesktopError::io(0, std::string(kNotARegularFile)));
  return file;
}

Result<std::vector<uint8_t>> read_regular_file(const RegularFile& file,
                                               std::uint64_t unsized_limit) {
  constexpr size_t kBlock = 1u << 20;
  const bool unsized = file.status.size == 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(file.status.size));
  auto read_some = [&](uint8_t* into, size_t size) {
    return platform::read_some(file.fd.get(), std::span(reinterpret_cast<char*>(into), size));
  };
  // Each resize stays within the reserved capacity, so nothing is reallocated and only the next
  // block is zero-filled. With a capacity of 2.5 MiB and full reads, the blocks are 1, 1 and 0.5
  // MiB.
  while (bytes.size() < bytes.capacity()) {
    const size_t filled = bytes.size();
    const size_t block = std::min(kBlock, bytes.capacity() - filled);
    bytes.resize(filled + block);
    auto n = read_some(bytes.data() + filled, block);
    if (!n) return fail_with(n.error());
    // A read may return less than was asked; trimming keeps size() equal to the bytes really read,
    // which is where the next block starts.
    bytes.resize(filled + *n);
    if (*n == 0) return bytes;
  }
  // A full buffer does not prove the end of the file, so reading goes on until a read returns 0.
  // With a reported size of 0, the content arrives here.
  uint8_t more[65536];
  for (;;) {
    auto n = read_some(more, sizeof more);
    if (!n) return fail_with(n.error());
    if (*n == 0) return bytes;
    // Checked before the insert, so exactly `unsized_limit` bytes still pass and the vector never
    // grows beyond it.
    if (unsized && bytes.size() + *n > unsized_limit)
      return fail(DesktopError::io(0, unsized_file_too_large(unsized_limit)));
    bytes.insert(bytes.end(), more, more + *n);
  }
}

Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail_with(file.error());
  return read_regular_file(*file);
}

}  // namespace plotvane::app
