// Output files as `cp` writes them (see atomic_output.h).
#include "files/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace jex::files {

namespace {

constexpr int kNameAttempts = 100;
constexpr int kMaxLinks = 40;
// Keeps the temporary name within the folder's file-name limit for any target name.
constexpr std::size_t kStemLimit = 200;

std::atomic<std::uint64_t> temp_counter{0};

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::string temp_stem(const std::filesystem::path& target) {
  return target.filename().string().substr(0, kStemLimit);
}

// ".{stem}.{pid}-{nanoseconds}-{counter}.tmp" of this target: the pid, else nullopt.
std::optional<long> sibling_pid(std::string_view name, std::string_view stem) {
  const std::string prefix = "." + std::string(stem) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const std::size_t first = rest.find('-');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  for (char c : rest.substr(first + 1)) {
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
  }
  long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + first, pid);
  if (ec != std::errc() || end != rest.data() + first || pid <= 0) return std::nullopt;
  return pid;
}

bool ignorable_sync_error(int err) {
  return err == EINVAL || err == EROFS || err == ENOTSUP || err == EBADF;
}

}  // namespace

std::expected<std::filesystem::path, int> follow_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(errno);
    link.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(link);
    current = next.is_absolute() ? next : folder_of(current) / next;
  }
  return std::unexpected(ELOOP);
}

bool process_is_gone(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_dead_process_files(
    const std::filesystem::path& folder,
    const std::function<std::optional<long>(std::string_view name)>& name_pid) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const std::optional<long> pid = name_pid(name);
    if (!pid || *pid == static_cast<long>(::getpid())) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (!process_is_gone(*pid)) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

std::expected<AtomicOutput, int> AtomicOutput::create(const std::filesystem::path& given,
                                                      std::optional<mode_t> keep_mode) {
  auto followed = follow_links(given);
  if (!followed) return std::unexpected(followed.error());
  const std::filesystem::path target = std::move(*followed);

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A FIFO or a device is written where it is, as `cp` does: renaming a file over it
      // would replace the node itself.
      const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(errno);
      return AtomicOutput({}, target, fd);
    }
    if (!keep_mode) keep_mode = st.st_mode & 0777;
  }

  const std::filesystem::path folder = folder_of(target);
  const std::string stem = temp_stem(target);
  remove_dead_process_files(folder, [&stem](std::string_view name) { return sibling_pid(name, stem); });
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
  if (in_place()) {
    if (::fsync(fd_) != 0 && !ignorable_sync_error(errno)) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    return {};
  }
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
  int dir = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace jex::files
