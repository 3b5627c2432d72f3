/*
 * Holds private anonymous memory mappings and advises the kernel to use huge pages.
 * AnonymousMemory gets its mapping from map, hands it on by move and unmaps it when destroyed or
 * assigned over; a null data_ means it holds none. The free function only advises on a buffer that
 * stays the caller's.
 */
#include "plotvane/platform/anonymous_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace plotvane::platform {

// Fresh bytes read as zero. A size of 0 fails, since mmap refuses it.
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
    // Unmapped first, because the next lines overwrite the only record of it.
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

AnonymousMemory::~AnonymousMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

void prepare_fresh_memory(unsigned char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down, leaving whole 2 MiB blocks: a 5 MiB buffer at 1 MiB
  // gives 2 to 6 MiB.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  // The aligned bounds as offsets into `data`, so the pointers keep their provenance.
  if (last > first) ::madvise(data + (first - begin), last - first, MADV_HUGEPAGE);
  const std::uintptr_t page_begin = (begin + 4095) & ~std::uintptr_t{4095};
  const std::uintptr_t page_end = (begin + size) & ~std::uintptr_t{4095};
#ifdef MADV_POPULATE_WRITE
  if (page_end > page_begin)
    ::madvise(data + (page_begin - begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace plotvane::platform
