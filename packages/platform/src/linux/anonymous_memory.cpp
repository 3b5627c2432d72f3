#include "plotvane/platform/anonymous_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

namespace plotvane::platform {

std::expected<AnonymousMemory, PlatformError> AnonymousMemory::map(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::unexpected(PlatformError::from_errno(errno));
  ::madvise(p, size, MADV_HUGEPAGE);
  return AnonymousMemory(static_cast<unsigned char*>(p), size);
}

AnonymousMemory::AnonymousMemory(AnonymousMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AnonymousMemory& AnonymousMemory::operator=(AnonymousMemory&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

AnonymousMemory::~AnonymousMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace plotvane::platform
