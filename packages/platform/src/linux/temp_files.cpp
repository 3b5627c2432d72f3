/*
 * Creates temporary files and folders that are deleted when their owning object ends, and keeps
 * each path registered with cleanup for as long as it is owned. Marked names carry the creator's
 * pid after the random part, so a later create_marked with the same folder and pattern can sweep
 * what dead processes left behind. An empty path_ means that nothing is owned: release(), remove()
 * and a move out all leave the object in that state, and its destructor then deletes nothing.
 */
#include "plotvane/platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "plotvane/platform/interrupt_watcher.h"
#include "plotvane/platform/random.h"
#include "system_calls.h"

namespace plotvane::platform {
namespace {

constexpr std::string_view kPlaceholder = "XXXXXX";

// The last run of the placeholder is the one replaced: "plotvane_local_XXXXXX.sqlite" gives 15. A
// pattern with a slash is refused with EINVAL, so the finished name stays directly inside the
// chosen folder.
std::expected<std::size_t, PlatformError> placeholder_position(std::string_view pattern) {
  auto pos = pattern.rfind(kPlaceholder);
  if (pos == std::string_view::npos || pattern.find('/') != std::string_view::npos)
    return std::unexpected(PlatformError::from_errno(EINVAL));
  return pos;
}

constexpr int kNameAttempts = 100;

bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pid of "{head}{six alphanumerics}-{pid}" where `rest` is what follows head.
std::optional<long> pid_after_random(std::string_view rest) {
  // The 2 stands for the dash and at least one digit, which also makes the reads of rest[6] and
  // digits[0] below valid.
  if (rest.size() < kPlaceholder.size() + 2) return std::nullopt;
  for (char c : rest.substr(0, kPlaceholder.size()))
    if (!is_alphanumeric(c)) return std::nullopt;
  if (rest[kPlaceholder.size()] != '-') return std::nullopt;
  const std::string_view digits = rest.substr(kPlaceholder.size() + 1);
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The number must reach the end of the text, fit a long, be positive and have no leading zero,
  // so each pid has just one spelling. "Ab12Cd-4711" gives 4711, while "Ab12Cd-04711",
  // "Ab12Cd-4711x" and "Ab12Cd--5" give nothing.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || digits[0] == '0')
    return std::nullopt;
  return pid;
}

// The pid of a name made from `pattern` by create_marked, companions not included.
std::optional<long> exact_marked_pid(std::string_view name, std::string_view pattern) {
  // The position is used unchecked: TempDir::create_marked has already validated the pattern
  // before its sweep gets here.
  const auto pos = pattern.rfind(kPlaceholder);
  const std::string_view head = pattern.substr(0, pos);
  const std::string_view tail = pattern.substr(pos + kPlaceholder.size());
  // Head and tail can both match while overlapping: head "ab" and tail "bc" both fit "abc". The
  // size test rejects that, as the length computed below would otherwise wrap around.
  if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size())
    return std::nullopt;
  return pid_after_random(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

// Removes, in `folder`, this user's folders that `pattern` marks as made by a process that
// is gone, never following a link. Failures are ignored.
void remove_dead_process_folders(const std::filesystem::path& folder, std::string_view pattern) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  const long self = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<long> pid = exact_marked_pid(entry->d_name, pattern);
    // Folders with this process's own pid may still be in use by another TempDir here.
    if (!pid || *pid == self) continue;
    struct stat st {};
    // The entry itself is examined, so a link to a folder does not count as a folder and stays
    // where it is.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    if (!process_is_gone(*pid)) continue;
    remove_tree_quietly(folder / entry->d_name);
  }
  ::closedir(dir);
}

}  // namespace

// Also accepts the companion files that SQLite puts beside a database. With the pattern
// "plotvane_local_XXXXXX.sqlite", the name "plotvane_local_Ab12Cd-4711.sqlite-wal" loses its head,
// then the ending ".sqlite-wal", and the remaining "Ab12Cd-4711" gives 4711.
std::optional<long> marked_name_pid(std::string_view name, std::string_view pattern) {
  const auto pos = pattern.rfind(kPlaceholder);
  if (pos == std::string_view::npos) return std::nullopt;
  const std::string_view head = pattern.substr(0, pos);
  const std::string_view tail = pattern.substr(pos + kPlaceholder.size());
  if (!name.starts_with(head)) return std::nullopt;
  // With the head taken off first, the ending can only match what is left, so the two cannot
  // overlap in a short name.
  name.remove_prefix(head.size());
  // When the tail is empty, the first ending matches any name. "Ab12Cd-4711-wal" then fails in
  // pid_after_random because of the text after the digits, and the loop has to go on until "-wal"
  // is stripped.
  for (std::string_view companion : {"", "-journal", "-wal", "-shm"}) {
    const std::string ending = std::string(tail) + std::string(companion);
    if (!name.ends_with(ending)) continue;
    if (auto pid = pid_after_random(name.substr(0, name.size() - ending.size()))) return pid;
  }
  return std::nullopt;
}

// Signal 0 delivers nothing and only checks that the process exists. Only ESRCH counts as gone,
// since EPERM means a live process of another user. A reused pid looks alive, so its leftovers
// wait for a later sweep. Zero and negative values are refused because kill would take them as
// process groups.
bool process_is_gone(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The callback decides which names are candidates by returning a pid. An entry is deleted only if
// it is also a regular file of the effective user and that process is gone. An empty folder means
// the current one, and failures just leave the entry in place.
void remove_dead_process_files(
    const std::filesystem::path& folder,
    const std::function<std::optional<long>(std::string_view)>& name_pid) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  const long self = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<long> pid = name_pid(entry->d_name);
    if (!pid || *pid == self) continue;
    struct stat st {};
    // Both this check and the unlink go through dir_fd, so they act on the folder that was opened
    // even if its path is renamed meanwhile.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (!process_is_gone(*pid)) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

void remove_tree_quietly(const std::filesystem::path& path) {
  // With an error code, remove_all reports file system errors instead of throwing them, which
  // matters because TempDir's destructor ends up here.
  std::error_code ignored;
  // remove_all removes symbolic links themselves, never what they point to.
  std::filesystem::remove_all(path, ignored);
}

// TempFile

TempFile::TempFile(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {
  // Registering in the constructor covers all the ways of creating a file; release() and remove()
  // take the path off again.
  cleanup::add_path(path_.native());
}

std::expected<TempFile, PlatformError> TempFile::create(const std::filesystem::path& folder,
                                                        std::string_view pattern) {
  auto pos = placeholder_position(pattern);
  if (!pos) return std::unexpected(pos.error());
  // mkostemps writes the chosen characters over the placeholder, so it needs a writable string,
  // which afterwards holds the real path.
  std::string templ = (folder.empty() ? std::filesystem::path(".") : folder) / std::string(pattern);
  // The number of characters after the placeholder: 28 - 15 - 6 = 7 for
  // "plotvane_local_XXXXXX.sqlite".
  const int suffix = static_cast<int>(pattern.size() - *pos - kPlaceholder.size());
  int fd = ::mkostemps(templ.data(), suffix, O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlatformError::from_errno(errno));
  return TempFile(std::filesystem::path(templ), UniqueFd(fd));
}

std::expected<TempFile, PlatformError> TempFile::create_exact(const std::filesystem::path& path,
                                                              unsigned mode) {
  // O_EXCL makes an existing name, even a dangling link, fail with EEXIST; create_marked relies on
  // that to try another name. The process's umask still applies to mode.
  UniqueFd fd(system_calls::table.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                       static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(PlatformError::from_errno(errno));
  return TempFile(path, std::move(fd));
}

std::expected<TempFile, PlatformError> TempFile::create_marked(const std::filesystem::path& folder,
                                                               std::string_view pattern,
                                                               unsigned mode) {
  auto pos = placeholder_position(pattern);
  if (!pos) return std::unexpected(pos.error());
  const auto base = folder.empty() ? std::filesystem::path(".") : folder;
  // The lambda's view of pattern stays valid because the sweep finishes before this call returns.
  // Companion files of a dead process's database are swept too.
  remove_dead_process_files(
      base, [pattern](std::string_view name) { return marked_name_pid(name, pattern); });
  const std::string owner = "-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name(pattern);
    // The name grows by the dash and the pid: ".tmpXXXXXX" becomes ".tmpAb12Cd-4711" in process
    // 4711, the form that marked_name_pid reads back.
    name.replace(*pos, kPlaceholder.size(), random_alphanumeric(kPlaceholder.size()) + owner);
    auto made = create_exact(base / name, mode);
    // Only a name clash is worth another random name; any other error would come back on each
    // attempt.
    if (made || made.error().code() != EEXIST) return made;
  }
  return std::unexpected(PlatformError::from_errno(EEXIST));
}

// A plain move leaves the source path unspecified, and its destructor could then delete the file
// that now belongs here. The cleanup registration goes by path, so it needs no change.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file owned so far is deleted before the new one is taken over.
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

// Closes the descriptor but leaves the file on disk, and from here on deleting it is the caller's
// job. Returns an empty path if nothing is owned.
std::filesystem::path TempFile::release() {
  fd_.reset();
  if (!path_.empty()) cleanup::remove_path(path_.native());
  return std::exchange(path_, {});
}

void TempFile::remove() {
  fd_.reset();
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  // The path stays registered until the file has been unlinked, so there is no moment when the
  // file exists and cleanup does not know it.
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
    // mkdir tests and takes the name in one step, so success means that the folder is new and made
    // by this call. Mode 0700 keeps other users out.
    if (::mkdir(path.c_str(), 0700) == 0) return TempDir(std::move(path));
    if (errno != EEXIST) return std::unexpected(PlatformError::from_errno(errno));
  }
  return std::unexpected(PlatformError::from_errno(EEXIST));
}

std::expected<TempDir, PlatformError> TempDir::create_marked(const std::filesystem::path& folder,
                                                             std::string_view pattern) {
  auto pos = placeholder_position(pattern);
  if (!pos) return std::unexpected(pos.error());
  const auto base = folder.empty() ? std::filesystem::path(".") : folder;
  // Only folders are swept here and only on an exact match of the pattern, with no companion
  // endings.
  remove_dead_process_folders(base, pattern);
  const std::string owner = "-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name(pattern);
    name.replace(*pos, kPlaceholder.size(), random_alphanumeric(kPlaceholder.size()) + owner);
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
  // As with files, the tree goes first and the registration afterwards.
  remove_tree_quietly(path_);
  cleanup::remove_path(path_.native());
  path_.clear();
}

// Returns a file that has no name, so the system frees it once its last descriptor is closed. If
// O_TMPFILE fails for any reason, such as a file system without support for it, a named file is
// made and unlinked at once. fallback_pattern must end in six X's, as mkostemp demands.
std::expected<UniqueFd, PlatformError> create_unnamed_file(const std::filesystem::path& folder,
                                                           std::string_view fallback_pattern) {
  int fd = system_calls::table.open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  std::string pattern = (folder / fallback_pattern).string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlatformError::from_errno(errno));
  ::unlink(pattern.c_str());
  return UniqueFd(fd);
}

}  // namespace plotvane::platform
