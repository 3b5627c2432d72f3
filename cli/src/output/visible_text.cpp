/*
 * Rewrites text so that control characters show as escapes, in one pass from left to right. Bytes
 * below 0x80 are judged one at a time; from 0x80 up, the UTF-8 helper gives the length of the
 * sequence, which is then escaped or copied as a whole.
 */
#include "output/visible_text.h"

#include <cstddef>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xf]);
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f)
            append_hex_byte(out, "\\x", byte);
          else
            out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    // Zero means no well-formed sequence starts here. Only this one byte is escaped, so the scan
    // resumes at the next byte, which may begin a valid character.
    const std::size_t length = platform::utf8::sequence_length(text, i);
    if (length == 0) {
      append_hex_byte(out, "\\x", byte);
      ++i;
    } else if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F are C2 80..C2 9F: the second byte is the code point.
      append_hex_byte(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace plotvane::cli
