// Number lists stored in BLOB columns: packed little-endian IEEE 754 values without header or
// count, 8 bytes per 64-bit number (dash patterns, stroke sides, hatch dash patterns) and
// 4 bytes per 32-bit number (freehand pressures). Both directions live here so that the
// writer and the reader cannot drift apart.
//
//   layout of an f64 list of n numbers:  offset 8*i, size 8: number i, little-endian binary64
//   layout of an f32 list of n numbers:  offset 4*i, size 4: number i, little-endian binary32
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "jex/model/value.h"

namespace jex::blob {

namespace detail {

template <class Float, class Bits>
void append(Bytes& out, Float value) {
  static_assert(sizeof(Float) == sizeof(Bits));
  Bits bits = std::bit_cast<Bits>(value);
  for (std::size_t i = 0; i < sizeof(Bits); ++i) {
    out.push_back(static_cast<std::uint8_t>(bits & 0xFFu));
    bits = static_cast<Bits>(bits >> 8);
  }
}

template <class Float, class Bits>
std::vector<Float> decode(std::span<const std::uint8_t> bytes) {
  std::vector<Float> out;
  out.reserve(bytes.size() / sizeof(Bits));
  for (std::size_t at = 0; at + sizeof(Bits) <= bytes.size(); at += sizeof(Bits)) {
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof(Bits); ++i)
      bits = static_cast<Bits>(bits | (static_cast<Bits>(bytes[at + i]) << (8 * i)));
    out.push_back(std::bit_cast<Float>(bits));
  }
  return out;
}

}  // namespace detail

// Packs 64-bit numbers; an empty list gives an empty buffer.
inline Bytes encode_f64(std::span<const double> values) {
  Bytes out;
  out.reserve(values.size() * 8);
  for (double v : values) detail::append<double, std::uint64_t>(out, v);
  return out;
}

// Packs 32-bit numbers; an empty list gives an empty buffer.
inline Bytes encode_f32(std::span<const float> values) {
  Bytes out;
  out.reserve(values.size() * 4);
  for (float v : values) detail::append<float, std::uint32_t>(out, v);
  return out;
}

// Unpacks 64-bit numbers. Trailing bytes that do not fill a whole number are ignored, so a
// BLOB of 10 bytes gives one number and one of 7 bytes gives none.
inline std::vector<double> decode_f64(std::span<const std::uint8_t> bytes) {
  return detail::decode<double, std::uint64_t>(bytes);
}

// Unpacks 32-bit numbers; trailing bytes that do not fill a whole number are ignored.
inline std::vector<float> decode_f32(std::span<const std::uint8_t> bytes) {
  return detail::decode<float, std::uint32_t>(bytes);
}

}  // namespace jex::blob
