// Minimal streaming I/O over POSIX descriptors for the session copies: a source that reads
// (optionally behind bytes already read), and a buffered writer. Failures carry the text
// that becomes the library's "io: {}" error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace jex::stream {

using IoResult = std::expected<void, std::string>;

// strerror text of `err`.
std::string os_error_text(int err);

// Reads from `fd` after first handing out `prefix`.
class Source {
 public:
  Source(std::span<const unsigned char> prefix, int fd) : prefix_(prefix), fd_(fd) {}
  // Up to `out.size()` bytes; 0 only at the end of the input.
  std::expected<std::size_t, std::string> read(std::span<unsigned char> out);

 private:
  std::span<const unsigned char> prefix_;
  int fd_;
};

// Buffers writes to `fd` (not owned) in a buffer of `capacity` bytes.
class Writer {
 public:
  Writer(int fd, std::size_t capacity) : fd_(fd) { buffer_.reserve(capacity); }
  IoResult write(std::span<const unsigned char> data);
  IoResult flush();

 private:
  int fd_;
  std::vector<unsigned char> buffer_;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR.
IoResult write_all(int fd, std::span<const unsigned char> data);

// Adds `n` to the running byte count; fails with "streamed byte count overflow".
IoResult count_bytes(std::uint64_t& total, std::size_t n);

// Fault injection for tests: the n-th descriptor read or write from now (0-based) and every
// one after it fail with "injected fault"; a negative n switches injection off.
void inject_io_fault_after(long n);

}  // namespace jex::stream
