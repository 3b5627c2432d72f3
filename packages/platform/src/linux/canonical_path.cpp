/*
 * Resolves paths, compares them by component and reads files, handing system failures back as
 * PlatformError values. Text that refuse_nul rejects comes back as EINVAL before any system call
 * sees it. read_whole_file only gathers the pieces that read_file_chunks delivers, which reads
 * until a read returns nothing.
 */
#include "plotvane/platform/canonical_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "plotvane/platform/path_text.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

namespace {

std::expected<UniqueFd, PlatformError> open_for_reading(const std::filesystem::path& path) {
  if (auto r = refuse_nul(path); !r) return std::unexpected(r.error());
  int fd = -1;
  do {
    // O_CLOEXEC keeps the descriptor out of programs that another thread starts meanwhile.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(PlatformError::from_errno(errno));
  return UniqueFd(fd);
}

// One read, retried on EINTR; 0 at the end.
std::expected<std::size_t, PlatformError> read_once(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(PlatformError::from_errno(errno));
  }
}

}  // namespace

std::expected<void, PlatformError> refuse_nul(const std::filesystem::path& path) {
  if (is_usable_path_text(path.native())) return {};
  return std::unexpected(PlatformError::from_errno(EINVAL));
}

std::expected<std::filesystem::path, PlatformError> canonical_path(
    const std::filesystem::path& path) {
  if (auto r = refuse_nul(path); !r) return std::unexpected(r.error());
  // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::unexpected(PlatformError::from_errno(errno));
  return std::filesystem::path(resolved.get());
}

// Compares text by whole components: "/a/b" is a prefix of "/a/b/c" but not of "/a/bc". An empty
// prefix matches every path. Links and ".." are not resolved here.
bool has_path_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    // A trailing separator shows up as an empty last component; it adds nothing.
    if (q->empty() && std::next(q) == prefix.end()) break;
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

std::expected<std::string, PlatformError> read_whole_file(const std::filesystem::path& path) {
  std::string out;
  auto r = read_file_chunks(
      path, [&](std::span<const char> piece) { out.append(piece.data(), piece.size()); });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The span points into one buffer that the next read overwrites, so consume must copy what it
// keeps. An error midway comes after earlier pieces were delivered; an empty file gives no call.
std::expected<void, PlatformError> read_file_chunks(
    const std::filesystem::path& path, const std::function<void(std::span<const char>)>& consume) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    auto got = read_once(fd->get(), buffer.get(), kChunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    consume(std::span<const char>(buffer.get(), *got));
  }
}

}  // namespace plotvane::platform
