/*
 * Codes raw bytes as UTF-8 text and back, one code point per byte, so that any byte survives a
 * trip through a JavaScript string.
 */
#include "window_backend/page_transport.h"

namespace plotvane::shell::webview {

std::string bytes_as_text(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Two bytes hold the eight bits: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> text_as_bytes(const uint8_t* text, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = text[i];
    if (c < 0x80) {
      // Lead bytes 0xC2 and 0xC3 cover exactly 0x80 to 0xFF; 0xC3 0xA9 gives back 0xE9. A cut-off
      // pair or any other lead byte fails the whole text.
      out.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < size && (text[i + 1] & 0xC0) == 0x80) {
      out.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (text[i + 1] & 0x3F)));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace plotvane::shell::webview
