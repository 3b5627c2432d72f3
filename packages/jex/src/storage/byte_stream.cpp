// POSIX-descriptor streams for the session copies.
#include "byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jex::stream {

// Moves bytes through POSIX descriptors and returns failures as text. Source hands out its prefix
// before touching the descriptor, while Writer gathers small pieces and passes them to write_all.
// Writer has no flushing destructor, so callers must end with flush.
std::string os_error_text(int err) { return std::strerror(err); }

std::expected<std::size_t, std::string> Source::read(std::span<unsigned char> out) {
  if (out.empty()) return 0;
  if (!prefix_.empty()) {
    std::size_t n = std::min(out.size(), prefix_.size());
    std::copy_n(prefix_.begin(), n, out.begin());
    prefix_ = prefix_.subspan(n);
    // A read never mixes both sources: with 3 prefix bytes left and room for 10, it returns 3.
    return n;
  }
  while (true) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

IoResult write_all(int fd, std::span<const unsigned char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // Without progress the loop would spin forever.
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult Writer::write(std::span<const unsigned char> data) {
  if (buffer_.size() + data.size() > buffer_.capacity()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // Earlier bytes were flushed above, so writing a large piece directly keeps the order.
  if (data.size() >= buffer_.capacity()) return write_all(fd_, data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

IoResult Writer::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fd_, buffer_);
  // Clearing keeps the capacity, which write relies on as its limit.
  buffer_.clear();
  return written;
}

IoResult count_bytes(std::uint64_t& total, std::size_t n) {
  if (__builtin_add_overflow(total, static_cast<std::uint64_t>(n), &total)) {
    return std::unexpected(std::string("streamed byte count overflow"));
  }
  return {};
}

}  // namespace jex::stream
