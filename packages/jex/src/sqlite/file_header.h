// The 100-byte header at the start of every SQLite database file: its fields by offset, and
// the few questions the library asks of it (is this a database, its page size and declared
// size, whether it is marked for WAL mode). Every reader of a database file's first bytes goes
// through here. Multi-byte fields are big-endian.
//
//   Offset  Size  Meaning
//        0    16  The magic "SQLite format 3\0".
//       16     2  Page size in bytes, a power of two from 512 to 32768; 1 means 65536.
//       18     1  File format write version: 1 rollback journal, 2 WAL.
//       19     1  File format read version: 1 rollback journal, 2 WAL.
//       20     1  Bytes of unused "reserved" space at the end of each page.
//       21     1  Maximum embedded payload fraction (64).
//       22     1  Minimum embedded payload fraction (32).
//       23     1  Leaf payload fraction (32).
//       24     4  File change counter.
//       28     4  Size of the database file in pages.
//       32     4  Page number of the first freelist trunk page.
//       36     4  Total number of freelist pages.
//       40     4  The schema cookie.
//       44     4  The schema format number (1 to 4).
//       48     4  Default page cache size.
//       52     4  Largest root b-tree page in auto-vacuum or incremental-vacuum mode, else 0.
//       56     4  Text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be.
//       60     4  The user version (PRAGMA user_version).
//       64     4  Non-zero for incremental-vacuum mode.
//       68     4  The application id (PRAGMA application_id).
//       72    20  Reserved for expansion, zero.
//       92     4  The version-valid-for number: the change counter when the size at 28 was
//                 written; the size holds only while the two agree.
//       96     4  SQLITE_VERSION_NUMBER of the library that last wrote the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace jex::sqlite_header {

inline constexpr std::size_t kSize = 100;

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kMagicSize = 16;
inline constexpr std::size_t kPageSizeOffset = 16;
inline constexpr std::size_t kWriteVersionOffset = 18;
inline constexpr std::size_t kReadVersionOffset = 19;
inline constexpr std::size_t kChangeCounterOffset = 24;
inline constexpr std::size_t kPageCountOffset = 28;
inline constexpr std::size_t kUserVersionOffset = 60;
inline constexpr std::size_t kApplicationIdOffset = 68;
inline constexpr std::size_t kVersionValidForOffset = 92;

inline constexpr std::string_view kMagic{"SQLite format 3\0", kMagicSize};
// The magic without its closing NUL: the tool's 15-byte plain test compares this much.
inline constexpr std::string_view kMagicText = kMagic.substr(0, kMagicSize - 1);

// Values of the two version bytes (18 and 19).
inline constexpr unsigned char kRollbackVersion = 1;
inline constexpr unsigned char kWalVersion = 2;

// Whether `bytes` begin with the whole magic.
inline bool has_magic(std::span<const unsigned char> bytes) {
  return bytes.size() >= kMagicSize &&
         std::equal(kMagic.begin(), kMagic.end(), bytes.begin() + kMagicOffset,
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Whether `bytes` begin with the magic's text (its first 15 bytes).
inline bool has_magic_text(std::span<const unsigned char> bytes) {
  return bytes.size() >= kMagicText.size() &&
         std::equal(kMagicText.begin(), kMagicText.end(), bytes.begin() + kMagicOffset,
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// The 4-byte big-endian field at `offset`; the caller has checked the size.
inline std::uint32_t u32_at(std::span<const unsigned char> header, std::size_t offset) {
  return (std::uint32_t{header[offset]} << 24) | (std::uint32_t{header[offset + 1]} << 16) |
         (std::uint32_t{header[offset + 2]} << 8) | std::uint32_t{header[offset + 3]};
}

// The page size as stored (1 read as 65536), not yet checked; the caller has checked the size.
inline std::uint32_t page_size(std::span<const unsigned char> header) {
  const std::uint32_t size =
      (std::uint32_t{header[kPageSizeOffset]} << 8) | header[kPageSizeOffset + 1];
  return size == 1 ? 65536 : size;
}

// Whether both version bytes mark the rollback-journal form (false for bytes too short).
inline bool in_rollback_form(std::span<const unsigned char> header) {
  return header.size() > kReadVersionOffset && header[kWriteVersionOffset] == kRollbackVersion &&
         header[kReadVersionOffset] == kRollbackVersion;
}

// Turns each version byte that marks WAL mode into the rollback-journal value, so that a copy
// with no "-wal" companion is read in rollback mode; whether a byte changed. Bytes too short
// to hold the version bytes are left as they are.
inline bool leave_wal_form(std::span<unsigned char> header) {
  if (header.size() <= kReadVersionOffset) return false;
  bool changed = false;
  for (const std::size_t at : {kWriteVersionOffset, kReadVersionOffset}) {
    if (header[at] == kWalVersion) {
      header[at] = kRollbackVersion;
      changed = true;
    }
  }
  return changed;
}

// The database size a whole header declares (page size times page count) when valid: a
// power-of-two page size of at least 512, a non-zero page count, and a version-valid-for
// number equal to the change counter. The caller has checked the magic.
inline std::optional<std::uint64_t> declared_size(std::span<const unsigned char> header) {
  if (header.size() < kSize) return std::nullopt;
  const std::uint32_t page = page_size(header);
  if (page < 512 || (page & (page - 1)) != 0) return std::nullopt;
  const std::uint32_t pages = u32_at(header, kPageCountOffset);
  if (pages == 0 || u32_at(header, kVersionValidForOffset) != u32_at(header, kChangeCounterOffset))
    return std::nullopt;
  return std::uint64_t{page} * pages;
}

}  // namespace jex::sqlite_header
