#include "output/stdout_writer.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace plotvane::cli {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Writes with SIGPIPE held back on this thread, so a closed reader shows as EPIPE
// instead of killing the process; a SIGPIPE raised by our own write is consumed before
// the mask is restored. Nothing is left ignored for child processes to inherit.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeHold() {
    if (raised_ && !sigismember(&pending_before_, SIGPIPE)) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t old_;
  sigset_t pending_before_;
  bool raised_ = false;
};

// Writes all bytes to `fd`. Returns 0, or the errno of the write that failed (EPIPE for
// a reader that went away).
int write_fd(int fd, std::string_view bytes) {
  SigpipeHold hold;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EPIPE) hold.note_broken_pipe();
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void StdoutWriter::write_all(std::string_view bytes) {
  const int error = write_fd(fd_, bytes);
  if (error == 0) return;
  buffer_.clear();
  if (error == EPIPE) throw StdoutClosed{};
  throw StdoutFailed{error};
}

int StdoutWriter::write_file(int fd, std::uint64_t size) {
  flush();
  off_t offset = 0;
  {
    SigpipeHold hold;
    while (static_cast<std::uint64_t>(offset) < size) {
      const ssize_t n =
          ::sendfile(fd_, fd, &offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(
                         size - static_cast<std::uint64_t>(offset), std::uint64_t{1} << 30)));
      if (n > 0) continue;
      const int error = n == 0 ? EIO : errno;
      if (error == EINTR) continue;
      // An output sendfile cannot take goes the plain way from where it stopped.
      if (error == EINVAL || error == ENOSYS) break;
      if (error == EPIPE) hold.note_broken_pipe();
      buffer_.clear();
      if (error == EPIPE) throw StdoutClosed{};
      throw StdoutFailed{error};
    }
  }
  std::string chunk;
  while (static_cast<std::uint64_t>(offset) < size) {
    chunk.resize(std::size_t{1} << 20);
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;
    write_all(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
  return 0;
}

void StdoutWriter::write(std::string_view text) {
  if (buffer_.size() + text.size() > kBufferSize) {
    flush();
    if (text.size() >= kBufferSize) {
      write_all(text);
      return;
    }
  }
  buffer_.append(text);
}

void StdoutWriter::line(std::string_view text) {
  write(text);
  write("\n");
}

void StdoutWriter::flush() {
  if (buffer_.empty()) return;
  std::string out;
  out.swap(buffer_);
  write_all(out);
}

StdoutWriter& stdout_writer() {
  static StdoutWriter writer(STDOUT_FILENO);
  return writer;
}

void emit_stdout_line(std::string_view text) {
  stdout_writer().line(text);
}

void write_stderr(std::string_view text) {
  stdout_writer().flush();
  (void)write_fd(STDERR_FILENO, text);
}

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_stderr(line);
}

}  // namespace plotvane::cli
