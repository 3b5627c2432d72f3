// Reading a whole small input into memory, for the decoders that expand a document in one
// call instead of streaming it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace jex {

// Reads `size` bytes from the start of `fd` by position (its offset stays where it is);
// false on a failed or short read.
inline bool read_whole_at(int fd, unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The decoded size (mod 2^32) that a gzip member ending at `end` names in its trailer.
inline std::uint32_t gzip_trailer_size(const unsigned char* end) {
  const unsigned char* p = end - 4;
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

}  // namespace jex
