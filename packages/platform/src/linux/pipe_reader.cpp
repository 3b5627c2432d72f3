#include "plotvane/platform/pipe_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace plotvane::platform
