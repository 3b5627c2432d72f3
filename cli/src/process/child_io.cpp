#include "process/child_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "plotvane/platform/child_subreaper.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/process_tree.h"

namespace plotvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

void keep_tail(std::string& text, std::size_t cap) {
  if (text.size() > cap * 2 + 65536) text.erase(0, text.size() - cap);
}

// How long the keeper may take to end once the child's streams are closed or its group is
// killed: it ends what the child left within its own limit of the same length.
constexpr std::chrono::seconds kKeeperGrace{5};

enum class KeeperEnd { ended, killed, wait_failed };

// Waits for the keeper within the grace time, kills one that has not ended by then (stopped,
// say), reaps it and ends whatever it left to us as a subreaper. The status goes to
// `out.status`; a failed wait (ECHILD and the like) to `out.os_error`.
KeeperEnd reap_keeper(platform::ChildProcess& child, ChildOutcome& out) {
  auto how = KeeperEnd::ended;
  auto ended = child.wait_for(kKeeperGrace);
  if (ended && !*ended) {
    (void)child.kill();
    how = KeeperEnd::killed;
    auto status = child.wait();
    if (status)
      out.status = *status;
    else
      ended = std::unexpected(status.error());
  } else if (ended) {
    out.status = **ended;
  }
  if (!ended) {
    how = KeeperEnd::wait_failed;
    out.os_error = ended.error().code();
  }
  platform::kill_process_group(child.process_group());
  platform::end_adopted_children();
  return how;
}

void kill_and_reap(platform::ChildProcess& child, ChildOutcome& out) {
  (void)child.kill_group();  // SIGKILL
  (void)reap_keeper(child, out);
}

// One run of feed_and_collect, step by step: the child's three pipes (-1 once closed),
// how far the input has gone, and the outcome so far.
class Collector {
 public:
  Collector(platform::ChildProcess& child, std::string_view input, const ChildBounds& bounds)
      : child_(child),
        input_(input),
        bounds_(bounds),
        start_(Clock::now()),
        in_fd_(child.stdin_pipe().get()),
        out_fd_(child.stdout_pipe().get()),
        err_fd_(child.stderr_pipe().get()) {}

  ChildOutcome run() {
    open_input();
    while (out_fd_ >= 0 || err_fd_ >= 0 || in_fd_ >= 0) {
      if (!drain_deadline_) note_child_end();
      auto wait_ms = next_wait_ms();
      if (!wait_ms) {
        if (drain_deadline_) break;
        return stop(ChildOutcome::End::timed_out, 0);
      }
      platform::PipeWait pipes[3];
      std::size_t n = 0;
      int in_index = -1, out_index = -1, err_index = -1;
      if (in_fd_ >= 0) in_index = add(pipes, n, in_fd_, true);
      if (out_fd_ >= 0) out_index = add(pipes, n, out_fd_, false);
      if (err_fd_ >= 0) err_index = add(pipes, n, err_fd_, false);
      auto ready =
          platform::wait_for_pipes(std::span(pipes, n), std::chrono::milliseconds(*wait_ms));
      if (!ready) return stop(ChildOutcome::End::wait_failed, ready.error().code());
      if (*ready == 0) continue;
      if (in_index >= 0 && pipes[in_index].ready && !feed(pipes[in_index].hung_up)) {
        return stop(ChildOutcome::End::input_failed, errno);
      }
      if (out_index >= 0 && pipes[out_index].ready && !drain(out_fd_, true)) {
        return stop(ChildOutcome::End::stdout_overflow, 0);
      }
      if (err_index >= 0 && pipes[err_index].ready) drain(err_fd_, false);
    }
    return finish();
  }

 private:
  static int add(platform::PipeWait* pipes, std::size_t& n, int fd, bool for_writing) {
    pipes[n] = {.fd = fd, .for_writing = for_writing};
    return static_cast<int>(n++);
  }

  void open_input() {
    if (in_fd_ < 0) return;
    (void)platform::set_nonblocking(in_fd_);
    if (input_.empty()) close_input();
  }

  void close_input() {
    child_.close_stdin();
    in_fd_ = -1;
  }

  // Once the child itself has ended, whatever it started may still hold the pipes: end
  // that and read what is left for two more seconds.
  void note_child_end() {
    auto ended = child_.try_wait();
    if (!ended || !*ended) return;
    out_.status = **ended;
    if (in_fd_ >= 0) close_input();
    platform::kill_process_group(child_.process_group());
    // A keeper that was killed left the child's descendants to us.
    platform::end_adopted_children();
    drain_deadline_ = Clock::now() + std::chrono::seconds(2);
  }

  // How long the next wait may last; nothing once the drain time or the time-out is over.
  std::optional<int> next_wait_ms() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    if (drain_deadline_) {
      if (now >= *drain_deadline_) return std::nullopt;
      return static_cast<int>(
          std::min<long long>(100, duration_cast<milliseconds>(*drain_deadline_ - now).count()));
    }
    if (bounds_.timeout) {
      auto left = duration_cast<milliseconds>(start_ + *bounds_.timeout - now).count();
      if (left <= 0) return std::nullopt;
      return static_cast<int>(std::min<long long>(100, left));
    }
    return 100;
  }

  // Writes what the pipe takes; false (errno set) when the write failed.
  bool feed(bool hung_up) {
    ssize_t w =
        platform::write_without_sigpipe(in_fd_, input_.data() + written_, input_.size() - written_);
    if (w > 0) {
      written_ += static_cast<std::size_t>(w);
      if (written_ == input_.size()) close_input();
    } else if (w < 0 && errno != EPIPE && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if ((w < 0 && errno == EPIPE) || hung_up) {
      // The child stopped reading (or died): its status and output decide.
      close_input();
    }
    return true;
  }

  // Reads one chunk of standard output or error; false when the output went over its bound.
  bool drain(int& fd, bool is_stdout) {
    auto read = platform::read_some(fd, buffer_);
    if (read && *read > 0) {
      const std::size_t r = *read;
      if (is_stdout) {
        stdout_seen_ += r;
        if (stdout_seen_ > bounds_.max_stdout_bytes) return false;
        if (bounds_.keep_stdout) out_.stdout_bytes.append(buffer_, r);
      } else {
        out_.stderr_tail.append(buffer_, r);
        keep_tail(out_.stderr_tail, bounds_.stderr_tail_bytes);
      }
    } else if (read || !read.error().is_would_block()) {
      fd = -1;
    }
    return true;
  }

  // An early end: the child's group is killed and reaped.
  ChildOutcome stop(ChildOutcome::End end, int os_error) {
    kill_and_reap(child_, out_);
    out_.end = end;
    out_.os_error = os_error;
    return std::move(out_);
  }

  // The streams are closed (or the drain time is over): the exit status, unless known.
  ChildOutcome finish() {
    if (out_.stderr_tail.size() > bounds_.stderr_tail_bytes) {
      out_.stderr_tail.erase(0, out_.stderr_tail.size() - bounds_.stderr_tail_bytes);
    }
    if (!drain_deadline_) {
      switch (reap_keeper(child_, out_)) {
        case KeeperEnd::ended:
          break;
        case KeeperEnd::killed:
          out_.end = ChildOutcome::End::keeper_killed;
          break;
        case KeeperEnd::wait_failed:
          out_.end = ChildOutcome::End::wait_failed;
          break;
      }
    }
    return std::move(out_);
  }

  platform::ChildProcess& child_;
  std::string_view input_;
  const ChildBounds& bounds_;
  const Clock::time_point start_;
  int in_fd_;
  int out_fd_;
  int err_fd_;
  std::size_t written_ = 0;
  std::uint64_t stdout_seen_ = 0;
  std::optional<Clock::time_point> drain_deadline_;  // set once the child itself has ended
  ChildOutcome out_;
  char buffer_[65536];
};

}  // namespace

ChildOutcome feed_and_collect(platform::ChildProcess& child, std::string_view input,
                              const ChildBounds& bounds) {
  return Collector(child, input, bounds).run();
}

}  // namespace plotvane::cli
