/*
 * Reads, waits on and writes pipes. Reading polls in short slices so that a flag set elsewhere is
 * noticed while the pipe is silent, and waiting polls a whole set of descriptors against one
 * deadline. Writing goes through a guard object that blocks SIGPIPE in the calling thread around
 * each write, so a reader that has gone away shows up as EPIPE in errno and does not end the
 * process.
 */
#include "plotvane/platform/pipe_reader.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

namespace plotvane::platform {

std::expected<PipeRead, PlatformError> read_pipe(int fd, std::span<char> buffer, std::size_t& got,
                                                 const std::atomic<bool>& abandon) {
  got = 0;
  for (;;) {
    if (abandon.load()) return PipeRead::abandoned;
    pollfd p{fd, POLLIN, 0};
    // Waits at most 50 ms per round, which bounds how long a set `abandon` can go unnoticed.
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
    // Zero bytes means that the write ends are closed. A read into an empty `buffer` would also
    // give zero, so callers must pass room for at least one byte.
    if (n == 0) return PipeRead::end;
    got = static_cast<std::size_t>(n);
    return PipeRead::data;
  }
}

std::expected<std::size_t, PlatformError> wait_for_pipes(std::span<PipeWait> pipes,
                                                         std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  fds.reserve(pipes.size());
  for (const PipeWait& pipe : pipes) {
    fds.push_back({pipe.fd, static_cast<short>(pipe.for_writing ? POLLOUT : POLLIN), 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int ready = 0;
  for (;;) {
    // Worked out again each round so that an interrupted poll does not restart the full timeout.
    // Rounding up keeps poll from giving up early: 0.4 ms left waits 1 ms, not 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, left.count())));
    if (ready >= 0) break;
    if (errno != EINTR) return std::unexpected(PlatformError::from_errno(errno));
  }
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    // Any event counts as ready, a hang-up or an invalid descriptor included, even if it was not
    // the one asked for.
    pipes[i].ready = fds[i].revents != 0;
    pipes[i].hung_up = (fds[i].revents & (POLLERR | POLLHUP)) != 0;
  }
  return static_cast<std::size_t>(ready);
}

SigpipeBlocked::SigpipeBlocked() {
  sigemptyset(&pipe_only_);
  sigaddset(&pipe_only_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the guard belongs to someone else, so the destructor must
  // leave it in place.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
}

SigpipeBlocked::~SigpipeBlocked() {
  // A write cut short by the reader going away returns its partial count and still
  // leaves SIGPIPE pending, so look whatever the result.
  if (!was_pending_) {
    sigset_t now;
    sigpending(&now);
    if (sigismember(&now, SIGPIPE) == 1) {
      timespec zero{0, 0};
      // Takes the signal with no waiting. This has to happen before the old mask returns, or the
      // signal would be delivered at that moment.
      sigtimedwait(&pipe_only_, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  ssize_t n = 0;
  int saved = 0;
  {
    SigpipeBlocked blocked;
    n = ::write(fd, data, size);
    // Kept because the guard's destructor makes calls that can change errno before the caller
    // reads it.
    saved = errno;
  }
  errno = saved;
  return n;
}

std::expected<void, PlatformError> write_all_without_sigpipe(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write_without_sigpipe(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(errno));
    }
    // A write may take only part: after 3 of 10 bytes the next round sends the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace plotvane::platform
