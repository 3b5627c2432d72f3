// Files, folders and descriptors through typed calls: opening, exact reads and writes,
// positional reads, status and identity, names in a folder. Each call fails with the
// PlatformError of the system call that failed (its errno and text); reads and writes retry
// EINTR and short transfers, so no caller writes that loop again. Every descriptor opened
// here is close-on-exec. A path is passed to the system as its c_str().
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// ---- Status -------------------------------------------------------------------------------

enum class FileKind {
  regular,
  directory,
  symlink,  // only from link_status and list_folder: the other calls follow links
  other,    // a FIFO, a socket, a device
};

// Which file a path or descriptor names: two names of one file (a hard link, a second path)
// give equal identities.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::other;
  unsigned mode = 0;  // the permission bits (07777)
  std::uint64_t size = 0;
  FileIdentity identity;
  std::int64_t modified_seconds = 0;  // last modification, since 1970 (UTC)
  std::int64_t modified_nanoseconds = 0;
  std::int64_t accessed_seconds = 0;  // last access, as the file system records it
  std::int64_t accessed_nanoseconds = 0;
  std::int64_t changed_seconds = 0;  // last status change (ctime), which no owner can set
  std::int64_t changed_nanoseconds = 0;
};

// stat(2): links are followed.
std::expected<FileStatus, PlatformError> file_status(const std::filesystem::path& path);
// lstat(2): a link is reported as FileKind::symlink.
std::expected<FileStatus, PlatformError> link_status(const std::filesystem::path& path);
// fstat(2) of an open descriptor.
std::expected<FileStatus, PlatformError> fd_status(int fd);

struct FileStatusWithBirth {
  FileStatus status;
  // When the file came to be where the file system records it, else its last status change.
  std::int64_t born_seconds = 0;
  std::int64_t born_nanoseconds = 0;
};
// statx(2), links followed: what file_status gives, with the file's birth.
std::expected<FileStatusWithBirth, PlatformError> file_status_with_birth(
    const std::filesystem::path& path);

struct DiskSpace {
  std::uint64_t total = 0;  // bytes
  std::uint64_t free = 0;   // bytes an unprivileged user may still fill
};
// statvfs(2) of the file system that holds `path`.
std::expected<DiskSpace, PlatformError> disk_space(const std::filesystem::path& path);
// fstatvfs(2) of the file system that holds the open descriptor `fd`.
std::expected<DiskSpace, PlatformError> fd_disk_space(int fd);

// ---- Opening ------------------------------------------------------------------------------

enum class ReadOpen {
  blocking,
  nonblocking,  // O_NONBLOCK: opening a FIFO without a writer does not wait
};
std::expected<UniqueFd, PlatformError> open_for_reading(const std::filesystem::path& path,
                                                        ReadOpen how = ReadOpen::blocking);

enum class WriteOpen {
  truncate,              // created when missing, else emptied; links followed
  truncate_no_follow,    // as truncate, but a link at the path fails with ELOOP
  create_new_no_follow,  // created, EEXIST when anything (a link too) stands there
};
// Opens write-only; `mode` is the mode of a created file, under the umask.
std::expected<UniqueFd, PlatformError> open_for_writing(const std::filesystem::path& path,
                                                        WriteOpen how, unsigned mode);

// Opens read-write, creating the file with `mode` (under the umask); EEXIST when anything (a
// link too) stands there.
std::expected<UniqueFd, PlatformError> create_new_read_write(const std::filesystem::path& path,
                                                             unsigned mode);

// access(2) for writing by the real user: fails with the reason (EACCES, EROFS, ENOENT, …)
// when `path` cannot be written.
std::expected<void, PlatformError> check_writable(const std::filesystem::path& path);

// Closes `fd` and reports close's own error (where a file system reports a failed write).
std::expected<void, PlatformError> close_fd(UniqueFd fd);
// Opens `path` as open_for_writing does, writes every byte and closes it: the error of the
// first step that failed. Not atomic: see atomic_file.h for files readers must never see
// half-written.
std::expected<void, PlatformError> write_file(const std::filesystem::path& path,
                                              std::string_view bytes, WriteOpen how, unsigned mode);

// ---- Reading and writing ------------------------------------------------------------------

// One read(2): the bytes read, 0 at the end (or for an empty buffer).
std::expected<std::size_t, PlatformError> read_some(int fd, std::span<char> buffer);
// Reads until `buffer` is full or the end: the bytes read, fewer than the buffer's size only
// at the end.
std::expected<std::size_t, PlatformError> read_exact(int fd, std::span<char> buffer);
// One pread(2) at `offset`: the bytes read, 0 at or past the end.
std::expected<std::size_t, PlatformError> read_some_at(int fd, std::span<char> buffer,
                                                       std::uint64_t offset);
// Reads at `offset` until `buffer` is full or the end, leaving the descriptor's offset
// alone: the bytes read, fewer than the buffer's size only at the end.
std::expected<std::size_t, PlatformError> read_exact_at(int fd, std::span<char> buffer,
                                                        std::uint64_t offset);
// Appends everything up to the end to `into`; on an error `into` keeps what was read.
std::expected<void, PlatformError> read_to_end(int fd, std::string& into);
// One write(2): the bytes written, which may be fewer than given (0 only for an empty buffer
// or an output that takes nothing).
std::expected<std::size_t, PlatformError> write_some(int fd, std::string_view bytes);
// Writes every byte.
std::expected<void, PlatformError> write_all(int fd, std::string_view bytes);
std::expected<void, PlatformError> write_all(int fd, std::span<const std::byte> bytes);
// Writes every byte at `offset` with pwrite(2), leaving the descriptor's offset alone.
std::expected<void, PlatformError> write_all_at(int fd, std::string_view bytes,
                                                std::uint64_t offset);
// One sendfile(2) of at most `count` bytes from `in` at `offset` (advanced by what was sent)
// to `out`: the bytes sent, 0 at the end of `in`. EINVAL or ENOSYS: an output (or input)
// the call cannot take, to be copied the plain way instead.
std::expected<std::size_t, PlatformError> send_file(int out, int in, std::uint64_t& offset,
                                                    std::size_t count);

// ---- Descriptors --------------------------------------------------------------------------

// Sets O_NONBLOCK on `fd`.
std::expected<void, PlatformError> set_nonblocking(int fd);
// Moves the offset of `fd` to `offset` bytes from the start.
std::expected<void, PlatformError> seek_to(int fd, std::uint64_t offset);
// Sets the access and modification times of `fd` to now, read from the system's precise
// clock (not the file system's coarser stamp, which a later write would take).
std::expected<void, PlatformError> set_times_to_now(int fd);
// Whether `fd` is a terminal.
bool is_terminal(int fd);

// ---- Names --------------------------------------------------------------------------------

// unlink(2).
std::expected<void, PlatformError> remove_file(const std::filesystem::path& path);
// rename(2): replaces what stands at `to` (see rename_no_replace.h for the other way).
std::expected<void, PlatformError> rename_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to);
// mkdir(2) with `mode` under the umask; EEXIST when anything stands there.
std::expected<void, PlatformError> make_folder(const std::filesystem::path& path, unsigned mode);
// symlink(2): a link at `link` naming `target`.
std::expected<void, PlatformError> make_symlink(const std::filesystem::path& target,
                                                const std::filesystem::path& link);
// chmod(2): sets the permission bits (07777) of `path`, links followed.
std::expected<void, PlatformError> set_mode(const std::filesystem::path& path, unsigned mode);
// truncate(2): cuts (or extends with zeros) the file at `path` to `size` bytes.
std::expected<void, PlatformError> truncate_file(const std::filesystem::path& path,
                                                 std::uint64_t size);
// Sets the access time of `path` to now and leaves its modification time; a link at `path`
// is itself touched, not followed.
std::expected<void, PlatformError> mark_accessed(const std::filesystem::path& path);

// A user extended attribute of the file at `path` itself (a link is not followed):
// lgetxattr(2) of "user.{name}", its value up to `limit` bytes (ERANGE when longer).
std::expected<std::string, PlatformError> read_file_attribute(const std::filesystem::path& path,
                                                              std::string_view name,
                                                              std::size_t limit);
// lsetxattr(2) of "user.{name}" to `value`, replacing one that is there.
std::expected<void, PlatformError> write_file_attribute(const std::filesystem::path& path,
                                                        std::string_view name,
                                                        std::string_view value);

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::other;  // of the entry itself: a link is FileKind::symlink
};
// The entries of folder `path` without "." and "..", in the order the system gives them.
// An entry removed while listing is left out.
std::expected<std::vector<FolderEntry>, PlatformError> list_folder(
    const std::filesystem::path& path);

struct FolderEntryStatus {
  std::string name;
  FileStatus status;  // of the entry itself, as link_status gives it
};
// The entries of folder `path` whose names `wanted` accepts, each with its own status: one
// status look-up (fstatat, links not followed) per accepted entry and none for the others.
// "." and ".." are never offered; an entry whose status cannot be read (one removed while
// listing) is left out.
std::expected<std::vector<FolderEntryStatus>, PlatformError> list_folder_with_status(
    const std::filesystem::path& path, const std::function<bool(std::string_view)>& wanted);

// ---- The process --------------------------------------------------------------------------

// This process's id.
long current_process_id();
// Sets the umask to `mask` and returns the one it replaces.
unsigned exchange_umask(unsigned mask);
// Whether the calling thread is the process's main thread (its thread id is the process id).
bool is_main_thread();
// Ends the process at once with `code` (_exit(2)): no exit handlers, no static destructors,
// no flushing of stdio buffers.
[[noreturn]] void exit_now(int code);
// Sleeps the calling thread until the process ends; signal handlers still run.
[[noreturn]] void sleep_until_process_ends();

}  // namespace plotvane::platform
