#include "output/stdout_writer.h"

#include <algorithm>
#include <cerrno>

#include "plotvane/platform/files.h"
#include "plotvane/platform/pipe_reader.h"

namespace plotvane::cli {

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// Writes all bytes to `fd` with SIGPIPE held back on this thread, so a closed reader
// shows as EPIPE instead of killing the process. Returns 0, or the errno of the write
// that failed (EPIPE for a reader that went away).
int write_fd(int fd, std::string_view bytes) {
  platform::SigpipeBlocked hold;
  auto written = platform::write_all(fd, bytes);
  return written ? 0 : written.error().code();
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
  std::uint64_t offset = 0;
  {
    platform::SigpipeBlocked hold;
    while (offset < size) {
      auto sent = platform::send_file(
          fd_, fd, offset,
          static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, std::uint64_t{1} << 30)));
      if (sent && *sent > 0) continue;
      const int error = sent ? EIO : sent.error().code();
      // An output sendfile cannot take goes the plain way from where it stopped.
      if (error == EINVAL || error == ENOSYS) break;
      buffer_.clear();
      if (error == EPIPE) throw StdoutClosed{};
      throw StdoutFailed{error};
    }
  }
  std::string chunk;
  while (offset < size) {
    chunk.resize(std::size_t{1} << 20);
    auto n = platform::read_some_at(fd, chunk, offset);
    if (!n) return n.error().code();
    if (*n == 0) return EIO;
    write_all(std::string_view(chunk.data(), *n));
    offset += *n;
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
  static StdoutWriter writer(platform::kStdoutFd);
  return writer;
}

void emit_stdout_line(std::string_view text) {
  stdout_writer().line(text);
}

void write_stderr(std::string_view text) {
  stdout_writer().flush();
  (void)write_fd(platform::kStderrFd, text);
}

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_stderr(line);
}

}  // namespace plotvane::cli
