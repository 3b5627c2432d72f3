/*
 * Runs the parent's side of a child's three pipes in a single thread: poll decides when to write
 * input and when to read output, so neither process stalls on a full pipe. Each round first checks
 * whether the child has ended, then the time limit, then the pipes. Normal exit of the child
 * switches the loop to a short drain of leftover output, while a timeout, an overflow or a failed
 * poll or write kills the group and returns at once.
 */
#include "python/child_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "plotvane/platform/pipe_reader.h"

namespace plotvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A writable pipe may have room for just part of the input. A blocking write would then hold the
// loop while the child waits for its own output to be read.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Cutting is delayed until the text passes twice the cap plus 64 KiB, so the bytes are not shifted
// on every read: with a cap of 1000, nothing is cut up to 67536 bytes, then the last 1000 stay.
void keep_tail(std::string& text, std::size_t cap) {
  if (text.size() > cap * 2 + 65536) text.erase(0, text.size() - cap);
}

// The kill comes first, because waiting on a child that still runs would block. If the wait fails,
// the status stays as it was.
void kill_and_reap(platform::ChildProcess& child, ChildOutcome& out) {
  (void)child.kill_group(SIGKILL);
  auto status = child.wait();
  if (status) out.status = *status;
}

}  // namespace

ChildOutcome feed_and_collect(platform::ChildProcess& child, std::string_view input, const ChildBounds& bounds) {
  ChildOutcome out;
  const auto start = Clock::now();
  // In these local copies -1 means finished with that pipe; the loop runs until all three are -1.
  int in_fd = child.stdin_pipe().get();
  int out_fd = child.stdout_pipe().get();
  int err_fd = child.stderr_pipe().get();
  std::size_t written = 0;
  std::uint64_t stdout_seen = 0;
  if (in_fd >= 0) {
    set_nonblocking(in_fd);
    // With nothing to write, closing now gives the child its end of input.
    if (input.empty()) {
      child.close_stdin();
      in_fd = -1;
    }
  }
  std::optional<Clock::time_point> drain_deadline;  // set once the child itself has ended
  char buffer[65536];

  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    if (!drain_deadline) {
      auto ended = child.try_wait();
      if (ended && *ended) {
        out.status = **ended;
        if (in_fd >= 0) {
          child.close_stdin();
          in_fd = -1;
        }
        // Whatever the worker started may still hold the pipes: end it and read what is left.
        (void)::kill(-child.process_group(), SIGKILL);
        // A descendant outside the process group could still hold a pipe open, so end of file is
        // awaited for two seconds at most.
        drain_deadline = Clock::now() + std::chrono::seconds(2);
      }
    }
    // The cap lets the child's exit be noticed within about 100 ms even when no pipe stirs.
    int wait_ms = 100;
    const auto now = Clock::now();
    if (drain_deadline) {
      if (now >= *drain_deadline) break;
      wait_ms = static_cast<int>(
          std::min<long long>(100, std::chrono::duration_cast<std::chrono::milliseconds>(*drain_deadline - now).count()));
    } else if (bounds.timeout) {
      // With a 5 s limit and 4970 ms gone, the poll waits 30 ms instead of 100. Less than a whole
      // millisecond left rounds to zero and counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + *bounds.timeout - now).count();
      if (left <= 0) {
        out.end = ChildOutcome::End::timed_out;
        kill_and_reap(child, out);
        return out;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    pollfd fds[3];
    nfds_t n = 0;
    int in_index = -1, out_index = -1, err_index = -1;
    if (in_fd >= 0) { in_index = static_cast<int>(n); fds[n++] = {in_fd, POLLOUT, 0}; }
    if (out_fd >= 0) { out_index = static_cast<int>(n); fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { err_index = static_cast<int>(n); fds[n++] = {err_fd, POLLIN, 0}; }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.end = ChildOutcome::End::wait_failed;
      out.os_error = errno;
      kill_and_reap(child, out);
      return out;
    }
    if (ready == 0) continue;
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t w = platform::write_without_sigpipe(in_fd, input.data() + written,
                                                  input.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == input.size()) {
          child.close_stdin();
          in_fd = -1;
        }
      } else if (w < 0 && errno == EPIPE) {
        // The child stopped reading (or died): its status and output decide.
        child.close_stdin();
        in_fd = -1;
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        out.end = ChildOutcome::End::input_failed;
        out.os_error = errno;
        kill_and_reap(child, out);
        return out;
      } else if (fds[in_index].revents & (POLLERR | POLLHUP)) {
        // Nothing was written and the pipe reports an error or hang-up; keeping it would make poll
        // return immediately every round.
        child.close_stdin();
        in_fd = -1;
      }
    }
    auto drain = [&](int index, int& fd, bool is_stdout) -> bool {
      if (index < 0 || fds[index].revents == 0) return true;
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        if (is_stdout) {
          stdout_seen += static_cast<std::uint64_t>(r);
          // The count includes output that is not kept. Exactly the maximum passes; the piece that
          // crosses it is not appended.
          if (stdout_seen > bounds.max_stdout_bytes) return false;
          if (bounds.keep_stdout) out.stdout_bytes.append(buffer, static_cast<std::size_t>(r));
        } else {
          out.stderr_tail.append(buffer, static_cast<std::size_t>(r));
          keep_tail(out.stderr_tail, bounds.stderr_tail_bytes);
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd = -1;
      }
      return true;
    };
    if (!drain(out_index, out_fd, true)) {
      out.end = ChildOutcome::End::stdout_overflow;
      kill_and_reap(child, out);
      return out;
    }
    drain(err_index, err_fd, false);
  }
  // keep_tail leaves slack, so the exact cap is applied here.
  if (out.stderr_tail.size() > bounds.stderr_tail_bytes) {
    out.stderr_tail.erase(0, out.stderr_tail.size() - bounds.stderr_tail_bytes);
  }
  // All pipes closed before the child's exit was seen, so its status is still to be collected.
  if (!drain_deadline) {
    auto status = child.wait();
    if (!status) {
      out.end = ChildOutcome::End::wait_failed;
      out.os_error = status.error().code();
      return out;
    }
    out.status = *status;
    (void)::kill(-child.process_group(), SIGKILL);
  }
  return out;
}

}  // namespace plotvane::cli
