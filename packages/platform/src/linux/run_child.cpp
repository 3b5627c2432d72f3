// run(): one child fed and drained through poll, so that neither side can block the
// other however much each writes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/pipe_reader.h"

namespace plotvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Makes one read of up to 64 KiB, so a busy stream cannot keep run() from its other pipes. False
// means that `fd` has been closed, which also takes it out of the poll loop.
bool read_some(UniqueFd& fd, std::string& out) {
  char buffer[65536];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  fd.reset();  // end of file, or an error we treat as one
  return false;
}

}  // namespace

// Loops until all three pipes are closed, then waits for the exit within what is left of the
// deadline. A timeout is not an error: the result has `timed_out` set and holds the output
// collected so far.
std::expected<RunResult, PlatformError> run(const ChildOptions& options, std::string_view input,
                                            std::optional<std::chrono::milliseconds> timeout) {
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  ChildProcess& child = *spawned;
  const bool has_deadline = timeout.has_value();
  const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));

  RunResult result;
  UniqueFd& in = child.stdin_pipe();
  if (in) {
    // With no input, closing at once gives the child its end of file. Otherwise the pipe must not
    // block: it can poll as writable with room for less than the remaining input, and a blocking
    // write would then stall while the child waits for its output to be drained.
    if (input.empty())
      in.reset();
    else
      ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  }
  std::size_t written = 0;

  while (in || child.stdout_pipe() || child.stderr_pipe()) {
    pollfd fds[3];
    int count = 0;
    const auto add = [&](UniqueFd& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(in, POLLOUT);
    add(child.stdout_pipe(), POLLIN);
    add(child.stderr_pipe(), POLLIN);

    int wait_ms = -1;
    if (has_deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A passed deadline becomes 0, because a negative value would make poll wait without limit.
      wait_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    int n = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(errno));
    }
    if (n == 0) {
      result.timed_out = true;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (in && fds[i].fd == in.get()) {
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          in.reset();  // the child closed its stdin: keep draining
          continue;
        }
        ssize_t w = write_without_sigpipe(in.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // `written` marks where the next round goes on: if 65536 of 100000 bytes were taken, 34464
        // remain. Closing after the last byte is what lets a child that reads to end of file
        // finish.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.reset();
      } else if (child.stdout_pipe() && fds[i].fd == child.stdout_pipe().get()) {
        read_some(child.stdout_pipe(), result.stdout_text);
      } else if (child.stderr_pipe() && fds[i].fd == child.stderr_pipe().get()) {
        read_some(child.stderr_pipe(), result.stderr_text);
      }
    }
  }

  // A child can close its outputs and keep running, so the deadline has to cover its exit as well.
  if (!result.timed_out && has_deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto ended = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!ended) return std::unexpected(ended.error());
    // An empty optional means that the child is still running at the deadline.
    if (*ended) {
      result.status = **ended;
      return result;
    }
    result.timed_out = true;
  }
  // The kill must come before the wait below, which has no time limit and could otherwise last as
  // long as the child does.
  if (result.timed_out) (void)child.kill_group(SIGKILL);
  child.close_stdin();
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

}  // namespace plotvane::platform
