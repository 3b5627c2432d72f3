// The one buffered writer on standard output, shared by every output mode, and the
// standard-error writer that flushes it first, so that lines of the two streams keep
// their order and never interleave.
//
// A reader that went away (broken pipe) ends the command: the writer throws
// StdoutClosed, which cli_main catches to exit 0 without writing anything more. Any
// other failed write (a full disk, an I/O error) ends it too, as a failure: the writer
// throws StdoutFailed, which cli_main reports as one line on standard error with exit
// code 1, so a cut output never passes for a whole one. Either way the stack unwinds,
// releasing stores, locks and temporary folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plotvane::cli {

struct StdoutClosed {};
struct StdoutFailed {
  int os_error;
};

class StdoutWriter {
 public:
  explicit StdoutWriter(int fd) : fd_(fd) {}
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  // Buffers `text`; writes out when the buffer is full. Throws StdoutClosed or
  // StdoutFailed.
  void write(std::string_view text);
  // `text` and one line feed.
  void line(std::string_view text);
  // Writes out what is buffered. Throws StdoutClosed or StdoutFailed.
  void flush();
  // Drops what is buffered without writing it (after a write failed).
  void discard() { buffer_.clear(); }
  // Flushes, then writes the first `size` bytes of the file open on `fd` (read from its
  // start) straight from the kernel's copy where it can. Throws StdoutClosed or
  // StdoutFailed; returns the errno of a failed read of the file, else 0.
  int write_file(int fd, std::uint64_t size);

 private:
  void write_all(std::string_view bytes);

  int fd_;
  std::string buffer_;
};

// The process's standard-output writer (fd 1).
StdoutWriter& stdout_writer();

// Writes `text` and a line feed to standard output (JSON and raw output, the failure
// envelope and every human line go through here or through stdout_writer()).
void emit_stdout_line(std::string_view text);

// Flushes standard output, then writes `text` to standard error unbuffered. Failures on
// standard error are ignored.
void write_stderr(std::string_view text);
void write_stderr_line(std::string_view text);

}  // namespace plotvane::cli
