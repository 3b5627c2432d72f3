/*
 * Wraps Linux file calls so that a failure comes back as a PlatformError built from errno.
 * Descriptors are opened close-on-exec and mostly handed out as UniqueFd, while the read and write
 * helpers borrow a plain fd and leave closing to the caller. The "some" helpers make one
 * successful transfer, which may be short; the "exact", "all" and "to end" helpers loop over such
 * transfers. Several opens, reads, writes and the rename go through system_calls::table instead of
 * calling the system directly.
 */
#include "plotvane/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "system_calls.h"

namespace plotvane::platform {

namespace {

// Reads errno at once, so call it straight after the failed call, before anything else can
// overwrite it.
std::unexpected<PlatformError> os_fail() {
  return std::unexpected(PlatformError::from_errno(errno));
}

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  // Sockets, pipes and devices end up here.
  return FileKind::other;
}

FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.kind = kind_of_mode(st.st_mode);
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644.
  status.mode = st.st_mode & 07777;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Device and inode together identify a file; an inode number alone repeats across file systems.
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  status.accessed_seconds = static_cast<std::int64_t>(st.st_atim.tv_sec);
  status.accessed_nanoseconds = static_cast<std::int64_t>(st.st_atim.tv_nsec);
  status.changed_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  status.changed_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return status;
}

DiskSpace space_of(const struct statvfs& vfs) {
  // Block counts are in units of f_frsize and are widened before multiplying: 1000 blocks of 4096
  // give 4096000 bytes. f_bavail leaves out the blocks reserved for privileged users.
  return DiskSpace{static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                   static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

// Calls `each` with every entry of `dir` but "." and "..": the errno readdir ended with (0 at
// the end of the folder).
template <class Each>
int read_entries(DIR* dir, Each each) {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because `each` may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") each(*entry, name);
  }
}

// Takes the result of an open call directly, while errno still belongs to that call.
std::expected<UniqueFd, PlatformError> opened(int fd) {
  if (fd < 0) return os_fail();
  return UniqueFd(fd);
}

}  // namespace

std::expected<FileStatus, PlatformError> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_fail();
  return status_of(st);
}

// Describes a symbolic link itself, where file_status follows it; a dangling link therefore
// succeeds here and fails there.
std::expected<FileStatus, PlatformError> link_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail();
  return status_of(st);
}

std::expected<FileStatusWithBirth, PlatformError> file_status_with_birth(
    const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return os_fail();
  }
  FileStatusWithBirth out;
  out.status.kind = kind_of_mode(sx.stx_mode);
  out.status.mode = sx.stx_mode & 07777;
  out.status.size = sx.stx_size;
  // statx gives the device in two halves; makedev joins them into the st_dev form, so this
  // identity compares equal to one from status_of.
  out.status.identity = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  out.status.modified_seconds = sx.stx_mtime.tv_sec;
  out.status.modified_nanoseconds = sx.stx_mtime.tv_nsec;
  out.status.accessed_seconds = sx.stx_atime.tv_sec;
  out.status.accessed_nanoseconds = sx.stx_atime.tv_nsec;
  out.status.changed_seconds = sx.stx_ctime.tv_sec;
  out.status.changed_nanoseconds = sx.stx_ctime.tv_nsec;
  // Not every file system records a birth time. The mask says whether it was filled in; if not,
  // the change time stands in for it.
  const auto born = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
  out.born_seconds = born.tv_sec;
  out.born_nanoseconds = born.tv_nsec;
  return out;
}

std::expected<DiskSpace, PlatformError> disk_space(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return os_fail();
  return space_of(vfs);
}

std::expected<DiskSpace, PlatformError> fd_disk_space(int fd) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return os_fail();
  return space_of(vfs);
}

std::expected<FileStatus, PlatformError> fd_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail();
  return status_of(st);
}

std::expected<UniqueFd, PlatformError> open_for_reading(const std::filesystem::path& path,
                                                        ReadOpen how) {
  // Without O_NONBLOCK, opening a named pipe would wait until some process opens it for writing.
  const int flags = O_RDONLY | O_CLOEXEC | (how == ReadOpen::nonblocking ? O_NONBLOCK : 0);
  return opened(system_calls::table.open(path.c_str(), flags, 0));
}

std::expected<UniqueFd, PlatformError> open_for_writing(const std::filesystem::path& path,
                                                        WriteOpen how, unsigned mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (how) {
    case WriteOpen::truncate:
      flags |= O_TRUNC;
      break;
    case WriteOpen::truncate_no_follow:
      // Fails with ELOOP if the last part of the path is a symbolic link; links in earlier folders
      // are still followed.
      flags |= O_TRUNC | O_NOFOLLOW;
      break;
    case WriteOpen::create_new_no_follow:
      // O_EXCL makes the open fail with EEXIST if the name is taken, so an existing file is never
      // emptied or reused.
      flags |= O_EXCL | O_NOFOLLOW;
      break;
  }
  return opened(system_calls::table.open(path.c_str(), flags, static_cast<mode_t>(mode)));
}

std::expected<UniqueFd, PlatformError> create_new_read_write(const std::filesystem::path& path,
                                                             unsigned mode) {
  return opened(system_calls::table.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                         static_cast<mode_t>(mode)));
}

// access() judges by the real user and group ids, not the effective ones.
std::expected<void, PlatformError> check_writable(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK) != 0) return os_fail();
  return {};
}

std::expected<void, PlatformError> close_fd(UniqueFd fd) {
  if (!fd.valid()) return {};
  // Some file systems report a failed write only at close, which a destructor could not pass on.
  // The descriptor is released first so that it is not closed twice, and EINTR is not retried
  // because Linux has freed the number by then.
  if (::close(fd.release()) != 0) return os_fail();
  return {};
}

std::expected<void, PlatformError> write_file(const std::filesystem::path& path,
                                              std::string_view bytes, WriteOpen how,
                                              unsigned mode) {
  auto fd = open_for_writing(path, how, mode);
  if (!fd) return std::unexpected(fd.error());
  // On failure the UniqueFd closes the file, but the file stays behind, possibly with part of the
  // bytes.
  if (auto written = write_all(fd->get(), bytes); !written) return written;
  return close_fd(std::move(*fd));
}

// A result of 0 for a non-empty buffer means end of file. Only interruption by a signal is
// retried.
std::expected<std::size_t, PlatformError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = system_calls::table.read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail();
  }
}

// Keeps reading until the buffer is full or the file ends, so a short count is a success the
// caller has to check. With a buffer of 10 and 7 bytes left, reads of 4, 3 and 0 return 7.
std::expected<std::size_t, PlatformError> read_exact(int fd, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read_some(fd, buffer.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// pread takes its own offset and leaves the descriptor's position alone, so reads at different
// places do not disturb each other.
std::expected<std::size_t, PlatformError> read_some_at(int fd, std::span<char> buffer,
                                                       std::uint64_t offset) {
  for (;;) {
    const ssize_t n =
        system_calls::table.pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail();
  }
}

std::expected<std::size_t, PlatformError> read_exact_at(int fd, std::span<char> buffer,
                                                        std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // The offset moves along with the buffer: starting at 100, after 40 bytes the next read is at
    // 140.
    auto n = read_some_at(fd, buffer.subspan(done), offset + done);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// Appends to what `into` already holds; after an error it keeps the bytes read so far.
std::expected<void, PlatformError> read_to_end(int fd, std::string& into) {
  char buffer[64 * 1024];
  for (;;) {
    auto n = read_some(fd, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    into.append(buffer, *n);
  }
}

// May accept fewer bytes than given, so the caller has to send the rest; write_all does that
// itself.
std::expected<std::size_t, PlatformError> write_some(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t n = system_calls::table.write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail();
  }
}

std::expected<void, PlatformError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = system_calls::table.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    // A write may take only a part; of 10 bytes with 6 accepted, the last 4 go out on the next
    // round. An empty input makes no system call.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, PlatformError> write_all(int fd, std::span<const std::byte> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, PlatformError> write_all_at(int fd, std::string_view bytes,
                                                std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n =
        system_calls::table.pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // Has to advance in step with the bytes: if 6 of 10 are written at 100, the remaining 4 belong
    // at 106.
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Copies inside the kernel from `offset` in `in`, whose own position stays put, to the current
// position of `out`. It may send less than `count`; `offset` moves past what was sent, so
// repeating the call continues the copy, and 0 means the input has ended.
std::expected<std::size_t, PlatformError> send_file(int out, int in, std::uint64_t& offset,
                                                    std::size_t count) {
  for (;;) {
    // A fresh copy for each try, so the caller's offset changes only on success.
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(out, in, &at, count);
    if (n >= 0) {
      offset = static_cast<std::uint64_t>(at);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return os_fail();
  }
}

std::expected<void, PlatformError> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces all the status flags, so the current ones are read first and kept.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return os_fail();
  return {};
}

std::expected<void, PlatformError> seek_to(int fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return os_fail();
  return {};
}

std::expected<void, PlatformError> set_times_to_now(int fd) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return os_fail();
  // One clock reading serves for both the access and the modification time, so the two are equal.
  const timespec times[2] = {now, now};
  if (::futimens(fd, times) != 0) return os_fail();
  return {};
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

std::expected<void, PlatformError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_fail();
  return {};
}

// Replaces an existing file at `to` in one step. Both paths have to be on the same file system,
// otherwise it fails with EXDEV.
std::expected<void, PlatformError> rename_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  if (system_calls::table.rename(from.c_str(), to.c_str()) != 0) return os_fail();
  return {};
}

std::expected<std::string, PlatformError> read_file_attribute(const std::filesystem::path& path,
                                                              std::string_view name,
                                                              std::size_t limit) {
  // Linux keeps attributes of ordinary programs in the "user." namespace; callers pass the name
  // without it.
  const std::string key = "user." + std::string(name);
  std::string value(limit, '\0');
  // For a non-zero limit, a longer value fails with ERANGE instead of being cut. The "l" call does
  // not follow a symbolic link.
  const ssize_t n = ::lgetxattr(path.c_str(), key.c_str(), value.data(), value.size());
  if (n < 0) return os_fail();
  value.resize(static_cast<std::size_t>(n));
  return value;
}

std::expected<void, PlatformError> write_file_attribute(const std::filesystem::path& path,
                                                        std::string_view name,
                                                        std::string_view value) {
  const std::string key = "user." + std::string(name);
  // Flags of 0 create the attribute or replace an existing one.
  if (::lsetxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0) != 0) return os_fail();
  return {};
}

// Makes one level only: a missing parent or an existing folder is an error, and the umask takes
// bits away from `mode`.
std::expected<void, PlatformError> make_folder(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return os_fail();
  return {};
}

// The target is stored as given and need not exist; a relative one is resolved from the link's
// folder, not the current one.
std::expected<void, PlatformError> make_symlink(const std::filesystem::path& target,
                                                const std::filesystem::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return os_fail();
  return {};
}

// Follows symbolic links, and unlike creation is not subject to the umask.
std::expected<void, PlatformError> set_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return os_fail();
  return {};
}

// Also lengthens a file, in which case the added part reads as zeros.
std::expected<void, PlatformError> truncate_file(const std::filesystem::path& path,
                                                 std::uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return os_fail();
  return {};
}

std::expected<void, PlatformError> mark_accessed(const std::filesystem::path& path) {
  // The first entry is the access time, the second the modification time, which UTIME_OMIT leaves
  // as it is.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return os_fail();
  return {};
}

std::expected<std::vector<FolderEntry>, PlatformError> list_folder(
    const std::filesystem::path& path) {
  const int fd = system_calls::table.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return os_fail();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved because close may overwrite errno. A failed fdopendir has not taken the descriptor
    // over, so it is closed here; after success closedir closes it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(PlatformError::from_errno(error));
  }
  std::vector<FolderEntry> entries;
  const int error = read_entries(dir, [&](const dirent& entry, std::string_view name) {
    FolderEntry item{std::string(name), FileKind::other};
    switch (entry.d_type) {
      case DT_REG:
        item.kind = FileKind::regular;
        break;
      case DT_DIR:
        item.kind = FileKind::directory;
        break;
      case DT_LNK:
        item.kind = FileKind::symlink;
        break;
      // Some file systems do not fill in the type, so the entry is looked up, relative to the open
      // folder and without following links.
      case DT_UNKNOWN: {
        struct stat st {};
        // An entry that cannot be looked up, for example because it was removed meanwhile, is left
        // out and the listing goes on.
        if (::fstatat(fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        item.kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back(std::move(item));
  });
  ::closedir(dir);
  // A folder read only in part counts as a failure; the entries gathered so far are dropped.
  if (error != 0) return std::unexpected(PlatformError::from_errno(error));
  return entries;
}

std::expected<std::vector<FolderEntryStatus>, PlatformError> list_folder_with_status(
    const std::filesystem::path& path, const std::function<bool(std::string_view)>& wanted) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return os_fail();
  std::vector<FolderEntryStatus> entries;
  const int error = read_entries(dir, [&](const dirent& entry, std::string_view name) {
    // Asked before the status lookup, so unwanted names cost no system call.
    if (!wanted(name)) return;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    entries.push_back(FolderEntryStatus{std::string(name), status_of(st)});
  });
  ::closedir(dir);
  if (error != 0) return std::unexpected(PlatformError::from_errno(error));
  return entries;
}

long current_process_id() {
  return static_cast<long>(::getpid());
}

// The mask belongs to the whole process, so a change affects files created by other threads too.
// Pass the returned value back in to restore it.
unsigned exchange_umask(unsigned mask) {
  return static_cast<unsigned>(::umask(static_cast<mode_t>(mask)));
}

bool is_main_thread() {
  // On Linux the first thread's id equals the process id.
  return ::gettid() == ::getpid();
}

// Skips exit handlers, static destructors and the flushing of stdio buffers.
void exit_now(int code) {
  ::_exit(code);
}

void sleep_until_process_ends() {
  // pause returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}

}  // namespace plotvane::platform
