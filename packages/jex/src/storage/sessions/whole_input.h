// Reading a whole small input into memory, for the decoders that expand a document in one
// call instead of streaming it, and the gzip header check those decoders leave out.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "plotvane/platform/files.h"

namespace jex {

// Reads `size` bytes from the start of `fd` by position (its offset stays where it is);
// false on a failed or short read.
inline bool read_whole_at(int fd, unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = plotvane::platform::read_some_at(
        fd, std::span<char>(reinterpret_cast<char*>(out) + got, size - got), got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

// The decoded size (mod 2^32) that a gzip member ending at `end` names in its trailer.
inline std::uint32_t gzip_trailer_size(const unsigned char* end) {
  const unsigned char* p = end - 4;
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Whether the gzip header at the start of `member` (`size` bytes, ID bytes included) passes
// the check the streaming decoder makes and the one-call decoder skips: with FLG.FHCRC set,
// the two bytes after the optional fields must equal the low 16 bits of the CRC-32 of the
// header bytes before them. A header without FHCRC passes; one cut short does not (the
// one-call decoder refuses it anyway).
inline bool gzip_header_crc_holds(const unsigned char* member, std::size_t size) {
  constexpr unsigned char kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                          kFlagComment = 0x10;
  if (size < 10) return false;
  const unsigned char flags = member[3];
  if (!(flags & kFlagHeaderCrc)) return true;
  std::size_t at = 10;
  if (flags & kFlagExtra) {
    if (size - at < 2) return false;
    const std::size_t extra = member[at] | (std::size_t{member[at + 1]} << 8);
    at += 2;
    if (size - at < extra) return false;
    at += extra;
  }
  for (unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    while (at < size && member[at] != 0) ++at;
    if (at == size) return false;
    ++at;
  }
  if (size - at < 2) return false;
  const std::uint32_t stored = member[at] | (std::uint32_t{member[at + 1]} << 8);
  return stored == (libdeflate_crc32(0, member, at) & 0xFFFF);
}

}  // namespace jex
