/*
 * Checks, trims and counts UTF-8 text byte by byte, without tables or allocation. Trimming and
 * counting rely on well-formed input, so is_valid_utf8 has to come before them for text from
 * outside.
 */
#include "common/utf8_text.h"

#include <cstdint>

namespace plotvane::cli {

namespace {

// Decodes the scalar value starting at `i` of valid UTF-8; sets `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) { len = 1; return c; }
  // The lead byte's high bits give the length and its low bits the top of the value; each
  // continuation byte adds six bits. E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
  if ((c >> 5) == 0x6) { len = 2; return ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu); }
  if ((c >> 4) == 0xE) { len = 3; return ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu); }
  len = 4;
  return ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
    else if ((c >> 4) == 0xE) { len = 3; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    std::size_t used;
    char32_t cp = decode_at(s, i, used);
    // min catches encodings longer than needed: E0 80 80 decodes to 0, below 0x800. F4 90 80 80
    // decodes to 0x110000 and fails the upper bound.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Decoding must start at a lead byte, so this steps back over continuation bytes: for E3 80 80
    // (U+3000), two bytes back.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    std::size_t len;
    if (!is_white_space(decode_at(text, back, len))) break;
    end = back;
  }
  return text.substr(start, end - start);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Leaves out continuation bytes, so a character counts once, by its lead byte.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace plotvane::cli
