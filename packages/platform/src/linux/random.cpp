/*
 * Draws random bytes from the kernel and builds integers and text from them. Every result comes
 * through one loop that either fills the whole span or aborts the process, so callers have no
 * error to check.
 */
#include "plotvane/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace plotvane::platform {

void random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  random_bytes(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

namespace {
// Draws `count` characters from `alphabet` without modulo bias.
std::string random_from(std::string_view alphabet, std::size_t count) {
  std::string out;
  out.reserve(count);
  // The largest multiple of the alphabet size up to 256; bytes from there on are dropped, as they
  // would favour the first characters. With 62 characters it is 248, so 248 to 255 are drawn
  // again; with 16 it is 256 and nothing is dropped. The alphabet must hold 1 to 256 characters.
  const unsigned limit = 256 - (256 % alphabet.size());
  std::byte buffer[64];
  while (out.size() < count) {
    random_bytes(buffer);
    for (std::byte b : buffer) {
      auto v = static_cast<unsigned>(b);
      if (v >= limit) continue;
      out.push_back(alphabet[v % alphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}
}  // namespace

std::string random_hex(std::size_t count) {
  return random_from("0123456789abcdef", count);
}

std::string random_alphanumeric(std::size_t count) {
  return random_from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", count);
}

}  // namespace plotvane::platform
