// Writes ZIP archives byte by byte for the skill archive tests, so that each field can
// lie: names with any bytes, declared sizes, CRCs, flags, external attributes and
// zip64 sizes. Entries are stored (method 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plotvane::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  std::optional<uint32_t> declared_size;  // uncompressed size in both headers
  std::optional<uint64_t> zip64_size;     // 0xFFFFFFFF and this size in a zip64 extra field
  std::optional<uint32_t> crc;            // instead of the real one
  uint16_t flags = 0;                     // bit 0: encrypted
  uint32_t external = 0100644u << 16;     // Unix mode in the upper 16 bits
};

inline uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::vector<uint8_t> crafted_zip(const std::vector<ZipEntry>& entries) {
  std::vector<uint8_t> out, central;
  auto put = [](std::vector<uint8_t>& v, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto append = [](std::vector<uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
  };
  for (const auto& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const uint32_t size =
        e.zip64_size ? 0xFFFFFFFFu : e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    std::vector<uint8_t> extra;
    if (e.zip64_size) {
      put(extra, 0x0001, 2);
      put(extra, 8, 2);
      put(extra, *e.zip64_size, 8);
    }
    auto header = [&](std::vector<uint8_t>& v, bool is_central) {
      put(v, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) put(v, (3u << 8) | 45u, 2);
      put(v, 45, 2);
      put(v, e.flags, 2);
      put(v, 0, 2);     // stored
      put(v, 0, 2);     // time
      put(v, 0x21, 2);  // date
      put(v, crc, 4);
      put(v, e.data.size(), 4);
      put(v, size, 4);
      put(v, e.name.size(), 2);
      put(v, extra.size(), 2);
      if (is_central) {
        put(v, 0, 2);  // comment
        put(v, 0, 2);  // disk
        put(v, 0, 2);  // internal attributes
        put(v, e.external, 4);
        put(v, offset, 4);
      }
      append(v, e.name);
      v.insert(v.end(), extra.begin(), extra.end());
    };
    header(out, false);
    append(out, e.data);
    header(central, true);
  }
  const uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, central.size(), 4);
  put(out, cd_offset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace plotvane::testing
