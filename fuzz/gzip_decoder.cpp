// The gzip container decoder of document files alone, from memory: the streaming gzip
// member and raw deflate readers with a buffer size and output bound chosen by the first
// byte, and the whole-file path over an in-memory file. Output goes to /dev/null.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_input.h"
#include "jex/gzip_codec.h"

namespace {

namespace gzip = jex::gzip;

int null_fd() {
  static int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

// Streams `bytes` through the decoder the mode names; the error text must not be empty.
void decode_stream(std::string_view bytes, bool raw, size_t copy_size, gzip::DecodeBound bound) {
  std::span<const unsigned char> prefix(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size());
  jex::stream::Source in(prefix, null_fd());
  jex::stream::Writer out(null_fd(), 4096);
  auto decoded = raw ? gzip::decode_raw_deflate(in, out, copy_size, bound)
                     : gzip::decode_gzip_member(in, out, copy_size, bound);
  if (!decoded && decoded.error().detail().empty()) std::abort();
}

// The whole-file decoder over an in-memory regular file.
void decode_file(std::string_view bytes, gzip::DecodeBound bound) {
  int fd = ::memfd_create("fuzz-gzip", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    jex::stream::Writer out(null_fd(), 4096);
    auto decoded = gzip::decode_gzip_file_at_once(fd, out, bound);
    if (decoded && !*decoded && decoded->error().detail().empty()) std::abort();
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  uint8_t mode = input.take_byte();
  auto bound = mode & 1 ? gzip::DecodeBound::SqliteHeader : gzip::DecodeBound::None;
  size_t copy_size = size_t{1} << (4 + (mode >> 1) % 12);  // 16 .. 32768 bytes
  switch ((mode >> 5) % 3) {
    case 0:
      decode_stream(input.rest(), false, copy_size, bound);
      break;
    case 1:
      decode_stream(input.rest(), true, copy_size, bound);
      break;
    default:
      decode_file(input.rest(), bound);
      break;
  }
  return 0;
}
