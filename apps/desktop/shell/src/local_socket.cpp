/*
 * Sets up Unix stream sockets, checks who is at the other end, and moves bytes, lines and files
 * over them. Both listen_unix() and connect_unix() build their address in address_of() and return
 * an owning descriptor. The transfer helpers take raw descriptors they do not close, and retry
 * calls that a signal interrupts. ensure_private_dir() is for preparing the folder a socket lives
 * in, before the socket is bound there.
 */
#include "plotvane/shell/local_socket.h"

#include <errno.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plotvane/platform/error.h"
#include "plotvane/platform/pipe_reader.h"

namespace plotvane::shell {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero must fit as well, so with Linux's 108-byte sun_path the longest path is
  // 107 bytes.
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(ShellError::failed(fmt::format("socket path is too long: {}", text)));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

Result<UniqueFd> listen_unix(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(ShellError::io(platform::os_error_text(errno)));
  struct stat st {};
  // bind() fails if the path exists, so an old socket is removed first, but a file of another type
  // is left and makes bind() fail. A live socket is unlinked too, so the caller must first find
  // out whether anyone answers there.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0) {
    return fail(ShellError::io(platform::os_error_text(errno)));
  }
  // Clients cannot connect before listen(), so the mode is already 0600 when the first one gets
  // in.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    // unlink() may overwrite errno, so the cause is saved first.
    int error = errno;
    ::unlink(path.c_str());
    return fail(ShellError::io(platform::os_error_text(error)));
  }
  return fd;
}

Result<UniqueFd> connect_unix(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(ShellError::io(platform::os_error_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0) {
    return fail(ShellError::io(platform::os_error_text(errno)));
  }
  return fd;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // The kernel recorded these credentials when the connection was made; the peer does not send
  // them itself.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

bool peer_is_us(int fd) {
  auto uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

uint64_t send_file_bytes(int fd, int file_fd, uint64_t size) {
  // One call moves at most this much (the kernel's own cap is just under 2 GiB).
  constexpr uint64_t kMostPerCall = 1u << 30;
  platform::SigpipeBlocked blocked;  // sendfile(2) has no MSG_NOSIGNAL
  off_t offset = 0;
  while (static_cast<uint64_t>(offset) < size) {
    const uint64_t left = size - static_cast<uint64_t>(offset);
    // sendfile() advances offset itself and leaves the position of file_fd alone. For 2.5 GiB the
    // calls ask for 1, 1 and 0.5 GiB if each is fully met. The result falls below size on an error
    // or early end of file, so callers must compare the two.
    ssize_t n = ::sendfile(fd, file_fd, &offset, static_cast<size_t>(std::min(left, kMostPerCall)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return static_cast<uint64_t>(offset);
}

bool read_exact(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool wait_readable(int fd, std::chrono::milliseconds stall) {
  const auto deadline = std::chrono::steady_clock::now() + stall;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The deadline is fixed once, so signals cannot stretch the wait. The clamp matters because a
    // negative timeout makes poll() wait forever.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

bool read_exact(int fd, void* data, size_t size, std::chrono::milliseconds stall) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    // The stall limit starts anew before each read: it bounds the silence between chunks, not the
    // whole transfer.
    if (!wait_readable(fd, stall)) return false;
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

LineStatus read_line(int fd, std::string& buffer, std::string& line, size_t max) {
  // Bytes already searched are skipped on the next pass. What follows the newline stays in buffer
  // for the next call, so the caller must pass the same buffer again: "ab\ncd" gives the line "ab"
  // and leaves "cd".
  size_t scanned = 0;
  for (;;) {
    size_t end = buffer.find('\n', scanned);
    if (end != std::string::npos) {
      // The limit leaves out the newline: with max 5, "hello\n" has end 5 and passes.
      if (end > max) return LineStatus::too_long;
      line.assign(buffer, 0, end);
      buffer.erase(0, end + 1);
      return LineStatus::ok;
    }
    if (buffer.size() > max) return LineStatus::too_long;
    scanned = buffer.size();
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineStatus::closed;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

Result<void> ensure_private_dir(const fs::path& dir) {
  // An existing folder is accepted here, but must still pass the checks below. mkdir() makes one
  // level, so the parent has to exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(ShellError::io(
        fmt::format("cannot create {}: {}", dir.native(), platform::os_error_text(errno))));
  }
  struct stat st {};
  // lstat() does not follow a symlink, so a link to a folder is refused as well.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(ShellError::io(
        fmt::format("cannot inspect {}: {}", dir.native(), platform::os_error_text(errno))));
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return fail(ShellError::failed(fmt::format("{} is not a folder", dir.native())));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(ShellError::failed(fmt::format("{} belongs to another user", dir.native())));
  }
  // Any group or other bit refuses the folder: 0750 leaves 050 and fails, 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    return fail(ShellError::failed(fmt::format("{} is open to other users", dir.native())));
  }
  return {};
}

}  // namespace plotvane::shell
