#include "plotvane/platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "plotvane/platform/interrupt_watcher.h"
#include "plotvane/platform/random.h"

namespace plotvane::platform {
namespace {

constexpr std::string_view kPlaceholder = "XXXXXX";

std::expected<std::size_t, PlatformError> placeholder_position(std::string_view pattern) {
  auto pos = pattern.rfind(kPlaceholder);
  if (pos == std::string_view::npos || pattern.find('/') != std::string_view::npos)
    return std::unexpected(PlatformError::from_errno(EINVAL));
  return pos;
}

}  // namespace

void remove_tree_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  // remove_all removes symbolic links themselves, never what they point to.
  std::filesystem::remove_all(path, ignored);
}

// TempFile

TempFile::TempFile(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {
  cleanup::add_path(path_.native());
}

std::expected<TempFile, PlatformError> TempFile::create(const std::filesystem::path& folder,
                                                        std::string_view pattern) {
  auto pos = placeholder_position(pattern);
  if (!pos) return std::unexpected(pos.error());
  std::string templ = (folder.empty() ? std::filesystem::path(".") : folder) / std::string(pattern);
  const int suffix = static_cast<int>(pattern.size() - *pos - kPlaceholder.size());
  int fd = ::mkostemps(templ.data(), suffix, O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlatformError::from_errno(errno));
  return TempFile(std::filesystem::path(templ), UniqueFd(fd));
}

std::expected<TempFile, PlatformError> TempFile::create_exact(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(PlatformError::from_errno(errno));
  return TempFile(path, std::move(fd));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

std::filesystem::path TempFile::release() {
  fd_.reset();
  if (!path_.empty()) cleanup::remove_path(path_.native());
  return std::exchange(path_, {});
}

void TempFile::remove() {
  fd_.reset();
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  cleanup::remove_path(path_.native());
  path_.clear();
}

// TempDir

TempDir::TempDir(std::filesystem::path path) : path_(std::move(path)) {
  cleanup::add_path(path_.native());
}

std::expected<TempDir, PlatformError> TempDir::create(const std::filesystem::path& folder,
                                                      std::string_view pattern) {
  auto pos = placeholder_position(pattern);
  if (!pos) return std::unexpected(pos.error());
  const auto base = folder.empty() ? std::filesystem::path(".") : folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(pattern);
    name.replace(*pos, kPlaceholder.size(), random_alphanumeric(kPlaceholder.size()));
    auto path = base / name;
    if (::mkdir(path.c_str(), 0700) == 0) return TempDir(std::move(path));
    if (errno != EEXIST) return std::unexpected(PlatformError::from_errno(errno));
  }
  return std::unexpected(PlatformError::from_errno(EEXIST));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

std::filesystem::path TempDir::release() {
  if (!path_.empty()) cleanup::remove_path(path_.native());
  return std::exchange(path_, {});
}

void TempDir::remove() {
  if (path_.empty()) return;
  remove_tree_quietly(path_);
  cleanup::remove_path(path_.native());
  path_.clear();
}

}  // namespace plotvane::platform
