#include "plotvane/platform/pipe_reader.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace plotvane::platform {

std::expected<PipeRead, PlatformError> read_pipe(int fd, std::span<char> buffer, std::size_t& got,
                                                 const std::atomic<bool>& abandon) {
  got = 0;
  for (;;) {
    if (abandon.load()) return PipeRead::abandoned;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(errno));
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(PlatformError::from_errno(errno));
    }
    if (n == 0) return PipeRead::end;
    got = static_cast<std::size_t>(n);
    return PipeRead::data;
  }
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  // A write cut short by the reader going away returns its partial count and still
  // leaves SIGPIPE pending, so look whatever the result.
  if (!was_pending) {
    sigset_t now;
    sigpending(&now);
    if (sigismember(&now, SIGPIPE) == 1) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

}  // namespace plotvane::platform
