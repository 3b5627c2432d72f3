// Pipes to and from a child. Reading from a thread that must be able to give up: a
// grandchild that keeps the pipe open would otherwise hold the reader in read() for ever.
#pragma once

#include <sys/types.h>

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

// write(2) to a pipe whose reader may be gone, without a process-ending SIGPIPE: the signal
// is blocked in this thread for the write, and one the write left pending (a failed write,
// or one cut short by the reader going away) is taken back. errno is write's.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace plotvane::platform
