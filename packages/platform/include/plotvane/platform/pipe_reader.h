// Pipes to and from a child. Reading from a thread that must be able to give up: a
// grandchild that keeps the pipe open would otherwise hold the reader in read() for ever.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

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

// One descriptor for wait_for_pipes: what to wait for, and what the wait found.
struct PipeWait {
  int fd = -1;
  bool for_writing = false;  // else for reading
  // Set by the wait: readable or writable, at its end or failed (the next read or write
  // says which).
  bool ready = false;
  // Set by the wait: the other end is gone, or the descriptor failed (POLLHUP, POLLERR).
  bool hung_up = false;
};

// Waits up to `timeout` until one of `pipes` is ready (poll), retrying EINTR with the time
// left. Returns how many are ready, 0 when the time ran out. Errors: poll's errno.
std::expected<std::size_t, PlatformError> wait_for_pipes(std::span<PipeWait> pipes,
                                                         std::chrono::milliseconds timeout);

// While one lives, SIGPIPE is blocked in this thread, so a write to a pipe or socket whose
// reader is gone fails with EPIPE instead of ending the process (for calls that have no
// MSG_NOSIGNAL: write(2), sendfile(2)). A SIGPIPE that such a call left pending (a failed
// write, or one cut short by the reader going away) is taken back when it ends, unless
// one was pending already. errno may change when it ends.
class SigpipeBlocked {
 public:
  SigpipeBlocked();
  ~SigpipeBlocked();
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// write(2) to a pipe whose reader may be gone, under SigpipeBlocked. errno is write's.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);
// Writes every byte with write_without_sigpipe, retrying EINTR: a reader gone fails with
// EPIPE.
std::expected<void, PlatformError> write_all_without_sigpipe(int fd, std::string_view bytes);

}  // namespace plotvane::platform
