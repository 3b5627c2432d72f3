#include "convert/escape.h"

#include <fmt/format.h>

namespace jex::convert {
namespace {

// The short escape both forms share, or nullptr.
const char* common_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

bool is_c1_second_byte(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const auto b = static_cast<unsigned char>(text[i]);
  return b >= 0x80 && b <= 0x9f;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeForm form) {
  const bool json = form == EscapeForm::json;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const char* escape = common_escape(c)) {
      out += escape;
    } else if (json && c == '\b') {
      out += "\\b";
    } else if (json && c == '\f') {
      out += "\\f";
    } else if (json && c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (!json && c == '\0') {
      out += "\\0";
    } else if (!json && (c < 0x20 || c == 0x7f)) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (!json && c == 0xc2 && is_c1_second_byte(text, i + 1)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace jex::convert
