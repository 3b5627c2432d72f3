// The in-memory document read shared by document_image.cpp and document_upgrade.cpp: the
// fuzz bytes as an SQLite database image, read as the library reads a small compressed
// document: expanded into memory and opened there (sqlite3_deserialize), then the same
// schema checks, upgrades, reader and work budgets as any read, with no working file.
// The image reaches the library as a gzip file of stored deflate blocks (framing and a
// checksum, no compression to pay for) in an anonymous memory file, so nothing touches the
// disk. The first 16 bytes are always the SQLite magic: any other start takes the working
// file, which the path target (document.cpp) covers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/session_reads.h"
#include "fuzz_input.h"
#include "jex/document.h"
#include "storage/sessions/document_copy.h"

namespace plotvane::fuzz::image {

inline constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
inline constexpr std::size_t kMagicSize = sizeof kMagic;

inline void put_le32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One gzip member holding `image` in stored blocks, into `out` (its old content dropped).
inline void stored_gzip(const std::vector<unsigned char>& image, std::vector<unsigned char>& out) {
  static constexpr unsigned char kHeader[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  out.assign(std::begin(kHeader), std::end(kHeader));
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(image.size() - at, 65535);
    const bool last = at + n == image.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(~n));
    out.push_back(static_cast<unsigned char>(~n >> 8));
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
               image.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < image.size());
  put_le32(out, static_cast<std::uint32_t>(
                    ::crc32(0, image.data(), static_cast<unsigned>(image.size()))));
  put_le32(out, static_cast<std::uint32_t>(image.size()));
}

// The anonymous file every input is written to, and the path the library opens it by.
struct MemoryFile {
  int fd = ::memfd_create("fuzz-document-image", MFD_CLOEXEC);
  std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);

  bool hold(const std::vector<unsigned char>& bytes) const {
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

// The reads of an outside document, on one read copy: the whole document, then the
// listing of its external files on the same connection (an older document is upgraded
// once for both). Errors must carry a message.
inline void read_document(const std::filesystem::path& path) {
  auto check = [](const auto& result) {
    if (!result && result.error().text().empty()) std::abort();
  };
  auto copy = jex::open_document_to_read(path);
  check(copy);
  if (!copy) return;
  check(jex::read_copy_document(*copy));
  check(jex::list_copy_external_files(*copy));
}

// One fuzz input read as a database image.
inline int read_image(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  if (input.too_long()) return 0;
  static const MemoryFile file;
  // Kept from input to input: an allocation this large is mapped and unmapped each time,
  // and under ASan every unmapping flushes the other threads' address translations.
  static std::vector<unsigned char> image, member;
  const std::string_view bytes = input.rest();
  image.resize(std::max(bytes.size(), kMagicSize));
  std::memcpy(image.data(), kMagic, kMagicSize);
  if (bytes.size() > kMagicSize)
    std::memcpy(image.data() + kMagicSize, bytes.data() + kMagicSize, bytes.size() - kMagicSize);
  stored_gzip(image, member);
  if (file.hold(member)) read_document(file.path);
  return 0;
}

}  // namespace plotvane::fuzz::image
