/*
 * Closes the held descriptor when another replaces it; resetting to the same number keeps it open.
 */
#include "plotvane/platform/unique_fd.h"

#include <unistd.h>

namespace plotvane::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace plotvane::platform
