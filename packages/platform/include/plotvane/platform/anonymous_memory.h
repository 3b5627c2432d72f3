// Memory mapped from no file, for large buffers that are written once and read once, and the
// same hints for memory allocated elsewhere.
#pragma once

#include <cstddef>
#include <expected>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// `size` bytes of zeroed, private, read-write memory, unmapped when the owner goes away. The
// system is asked for huge pages (a hint: the memory is the same without them), so that
// filling a large buffer faults in a few large pages instead of thousands of small ones.
class AnonymousMemory {
 public:
  // Errors: mmap's (ENOMEM for a size the system cannot give, EINVAL for 0).
  static std::expected<AnonymousMemory, PlatformError> map(std::size_t size);

  AnonymousMemory(AnonymousMemory&& other) noexcept;
  AnonymousMemory& operator=(AnonymousMemory&& other) noexcept;
  AnonymousMemory(const AnonymousMemory&) = delete;
  AnonymousMemory& operator=(const AnonymousMemory&) = delete;
  ~AnonymousMemory();

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  AnonymousMemory(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Fresh memory is otherwise faulted in one 4 KiB page at a time as it is first written, which
// can cost more than the writing: asks for huge pages where [data, data + size) holds them,
// and for the rest of its whole pages at once. Hints only: the memory is the same without
// them.
void prepare_fresh_memory(unsigned char* data, std::size_t size);

}  // namespace plotvane::platform
