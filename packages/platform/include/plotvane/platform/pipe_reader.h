// Reading a child's output pipe from a thread that must be able to give up: a grandchild
// that keeps the pipe open would otherwise hold the reader in read() for ever.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <span>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

enum class PipeRead {
  data,       // `got` bytes were read
  end,        // end of the stream
  abandoned,  // `abandon` was set while waiting for data
};

// Waits for data on `fd` in slices of at most 50 ms, checking `abandon` between them,
// and reads up to buffer.size() bytes. Errors: the poll or read errno.
std::expected<PipeRead, PlatformError> read_pipe(int fd, std::span<char> buffer, std::size_t& got,
                                                 const std::atomic<bool>& abandon);

}  // namespace plotvane::platform
