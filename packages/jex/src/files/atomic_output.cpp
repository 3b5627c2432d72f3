// Temporary sibling, flush, rename, folder flush (see atomic_output.h).
#include "files/atomic_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace jex::files {

namespace {

constexpr int kNameAttempts = 100;
// Keeps the temporary name within the folder's file-name limit for any target name.
constexpr std::size_t kStemLimit = 200;

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

std::expected<AtomicOutput, int> AtomicOutput::create(const std::filesystem::path& target,
                                                      std::optional<mode_t> keep_mode) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string stem = target.filename().string().substr(0, kStemLimit);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::filesystem::path temp =
        folder / fmt::format(".{}.{}-{}-{}.tmp", stem, static_cast<std::uint32_t>(::getpid()), ns,
                             temp_counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      AtomicOutput out(std::move(temp), target, fd);
      if (keep_mode && ::fchmod(fd, *keep_mode) != 0) return std::unexpected(errno);
      return out;
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.temp_.clear();
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> AtomicOutput::commit(stream::ErrorText style) {
  auto fail = [style](int err) {
    return std::unexpected(JexError::io(stream::os_error_text(err, style)));
  };
  if (::fsync(fd_) != 0) return fail(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  temp_.clear();
  sync_folder_of(target_);
  return {};
}

void sync_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace jex::files
