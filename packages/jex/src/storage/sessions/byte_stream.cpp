// POSIX-descriptor streams for the session copies.
#include "jex/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "plotvane/platform/files.h"
#include "storage/messages.h"
#include "support/try.h"

namespace jex::stream {

// For error 2 on Linux, Plain gives "No such file or directory" and the other style appends " (os
// error 2)".
std::string os_error_text(int err, ErrorText style) {
  if (style == ErrorText::Plain) return std::strerror(err);
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

JexError os_failure(int err, ErrorText style) {
  return JexError::stream(FailureKind::System, os_error_text(err, style), err);
}

// Serves the prefix before the descriptor and never mixes them in one call: with 16 prefix bytes
// left, a 4096-byte request gets 16. Callers must therefore accept short reads and take 0 as the
// end only for a non-empty buffer.
std::expected<std::size_t, JexError> Source::read(std::span<unsigned char> out) {
  if (out.empty()) return 0;
  if (!prefix_.empty()) {
    std::size_t n = std::min(out.size(), prefix_.size());
    std::copy_n(prefix_.begin(), n, out.begin());
    prefix_ = prefix_.subspan(n);
    return n;
  }
  // A negative descriptor makes the prefix the whole input.
  if (fd_ < 0) return 0;
  auto n = plotvane::platform::read_some(
      fd_, std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
  if (!n) return std::unexpected(os_failure(n.error().code()));
  return *n;
}

IoResult write_all(int fd, std::span<const unsigned char> data, ErrorText style) {
  while (!data.empty()) {
    auto n = plotvane::platform::write_some(
        fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!n) return std::unexpected(os_failure(n.error().code(), style));
    // A write that takes nothing would otherwise repeat forever.
    if (*n == 0)
      return std::unexpected(JexError::stream(FailureKind::System, messages::short_write()));
    data = data.subspan(*n);
  }
  return {};
}

// Keeps the buffer within its capacity, so it is not reallocated. With capacity 100 and 80 bytes
// held, 30 more cause a flush and are then buffered, while 150 are written directly after that
// flush, which keeps the order.
IoResult Writer::write(std::span<const unsigned char> data) {
  if (buffer_.size() + data.size() > buffer_.capacity()) {
    JEX_TRY(flush());
  }
  if (data.size() >= buffer_.capacity()) return write_all(fd_, data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

IoResult Writer::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fd_, buffer_);
  // Cleared even after a failed write, so a later flush does not send the same bytes again.
  buffer_.clear();
  return written;
}

// On overflow, total already holds the wrapped sum and must not be used.
IoResult count_bytes(std::uint64_t& total, std::size_t n) {
  if (__builtin_add_overflow(total, static_cast<std::uint64_t>(n), &total)) {
    return std::unexpected(
        JexError::stream(FailureKind::Overflow, messages::byte_count_overflow()));
  }
  return {};
}

}  // namespace jex::stream
