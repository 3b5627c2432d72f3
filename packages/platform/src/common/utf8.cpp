/*
 * Checks, decodes, encodes and measures UTF-8 text. All reading goes through decode_one, which
 * consumes at least one byte even on bad input, so the loops that advance by its length always end
 * and agree on where each character starts. Nothing here throws on ill-formed text: each bad
 * subpart counts as one character.
 */
#include "plotvane/platform/utf8.h"

namespace plotvane::platform::utf8 {
namespace {

struct Decoded {
  char32_t scalar;     // valid only when ok
  std::size_t length;  // bytes consumed: the sequence, or the maximal ill-formed subpart
  bool ok;
};

// Decodes one sequence at `pos` following the well-formed byte ranges of UTF-8. On
// an ill-formed sequence, `length` is the maximal subpart (at least 1 byte), which is
// what one U+FFFD replaces.
Decoded decode_one(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads without a bounds check, so `pos` must be inside the text.
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // Covers stray continuation bytes, C0 and C1, which could only begin overlong forms, and
    // everything from F5 up.
    return {0, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) return {0, i, false};
    const unsigned char b = byte(pos + i);
    // The failing byte is not consumed: E2 82 41 gives length 2, and 41 is then decoded by itself
    // as "A".
    if (b < lo || b > hi) return {0, i, false};
    // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
    // The narrowed range applies to the second byte only; later ones may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, need + 1, true};
}

}  // namespace

// Zero marks an ill-formed sequence, so a caller that steps by the result has to handle it or it
// would not advance.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const Decoded d = decode_one(text, at);
  return d.ok ? d.length : 0;
}

std::optional<std::size_t> first_invalid_offset(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto d = decode_one(bytes, pos);
    if (!d.ok) return pos;
    pos += d.length;
  }
  return std::nullopt;
}

bool is_valid(std::string_view bytes) {
  return !first_invalid_offset(bytes).has_value();
}

// Does no checking: `c` must be a scalar value, since a surrogate would be written as ill-formed
// UTF-8.
void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: one bad byte grows to the three of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto d = decode_one(bytes, pos);
    if (d.ok)
      out.append(bytes.substr(pos, d.length));
    else
      out.append("\xEF\xBF\xBD");
    pos += d.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_one(text, begin);
    if (!d.ok || !is_white_space(d.scalar)) break;
    begin += d.length;
  }
  // Walk forward, remembering where the last non-space scalar ended.
  std::size_t end = begin;
  // Spaces between words move `pos` but not `end`, so " a b " gives "a b". An ill-formed byte
  // counts as text and is kept.
  for (std::size_t pos = begin; pos < text.size();) {
    auto d = decode_one(text, pos);
    pos += d.length;
    if (!d.ok || !is_white_space(d.scalar)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_one(text, pos).length;
  return count;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = decode_one(text, pos);
    // Scalars past U+FFFF take a surrogate pair, so "a" followed by U+1F600 counts 3.
    count += d.ok && d.scalar > 0xFFFF ? 2 : 1;
    pos += d.length;
  }
  return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const auto n = count_scalars(text);
  // Pads by scalars, not bytes or screen columns; longer text is returned uncut.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) pos += decode_one(text, pos).length;
  return text.substr(0, pos);
}

std::string_view last_scalars(std::string_view text, std::size_t count) {
  // Counted from the front, so both halves are cut at the same boundaries: the last 2 of 5 scalars
  // are what follows the first 3.
  const auto n = count_scalars(text);
  if (n <= count) return text;
  const auto head = first_scalars(text, n - count);
  return text.substr(head.size());
}

}  // namespace plotvane::platform::utf8
