// Streaming byte I/O of the document library, public for callers that move document bytes
// themselves (the gzip codec's input and output, payload streams):
//   stream::Source   reads a POSIX descriptor, optionally behind bytes already read;
//   stream::Writer   buffers writes to a POSIX descriptor;
//   ByteWriter       an abstract sink that takes whole buffers (payload streams write to it).
// Failures are Io errors whose step is a stream::FailureKind (jex/error.h): the system's
// error number where the system failed, and the text the library reports as "io: {}"
// (strerror for a system failure). A caller converts one into its own error type once, from
// those fields, never from the text.
// Descriptors are never owned: the caller opens and closes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "jex/error.h"

namespace jex::stream {

using IoResult = std::expected<void, JexError>;

}  // namespace jex::stream

namespace jex {

// A byte sink that takes a whole buffer at a time. write_all either stores every byte or
// returns why not (usually FailureKind::Sink or System).
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual stream::IoResult write_all(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace jex

namespace jex::stream {

// How a system error is worded: its strerror text alone, or followed by " (os error N)".
enum class ErrorText { Plain, WithNumber };

// strerror text of `err`, in the given wording.
std::string os_error_text(int err, ErrorText style = ErrorText::Plain);
// A System failure of `err`, worded as `style` says.
JexError os_failure(int err, ErrorText style = ErrorText::Plain);

// Reads from `fd` after first handing out `prefix` (not copied: it must outlive the source).
// EINTR is retried. A negative `fd` makes a source of the prefix alone: it ends after it.
class Source {
 public:
  Source(std::span<const unsigned char> prefix, int fd) : prefix_(prefix), fd_(fd) {}
  // Up to `out.size()` bytes; 0 only at the end of the input.
  std::expected<std::size_t, JexError> read(std::span<unsigned char> out);

 private:
  std::span<const unsigned char> prefix_;
  int fd_;
};

// Buffers writes to `fd` (not owned) in a buffer of `capacity` bytes. Bytes still buffered
// when the writer is destroyed are dropped: call flush() before closing the descriptor.
class Writer {
 public:
  Writer(int fd, std::size_t capacity) : fd_(fd) { buffer_.reserve(capacity); }
  IoResult write(std::span<const unsigned char> data);
  IoResult flush();

 private:
  int fd_;
  std::vector<unsigned char> buffer_;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR; a system failure is worded
// as `style` says.
IoResult write_all(int fd, std::span<const unsigned char> data, ErrorText style = ErrorText::Plain);

// Adds `n` to the running byte count; fails with "streamed byte count overflow".
IoResult count_bytes(std::uint64_t& total, std::size_t n);

}  // namespace jex::stream
