#include "output/json_string.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

constexpr std::uint64_t any_zero_byte(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

// The bytes of `w` that need more than a copy, each marked by its high bit: a control, a
// quote, a backslash, or a byte of a multi-byte sequence (checked on its own). A mark can
// be wrong only above a right one, so the lowest mark is always right.
constexpr std::uint64_t bytes_to_look_at(std::uint64_t w) {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return below_space | any_zero_byte(w ^ (kOnes * '"')) | any_zero_byte(w ^ (kOnes * '\\')) |
         (w & kHighs);
}

// How many bytes of the word come before its lowest mark, in memory order.
unsigned bytes_before_mark(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned>(std::countr_zero(marks)) / 8;
  else
    return static_cast<unsigned>(std::countl_zero(marks)) / 8;
}

// What a byte of a text takes: a copy, an escape, or a check of the sequence it starts.
enum class ByteKind : unsigned char { copy, escape, sequence };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    kinds[c] = c >= 0x80                           ? ByteKind::sequence
               : c < 0x20 || c == '"' || c == '\\' ? ByteKind::escape
                                                   : ByteKind::copy;
  }
  return kinds;
}();

char* write_escape(char* w, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '\t':
      short_form = 't';
      break;
    default:
      break;
  }
  *w++ = '\\';
  if (short_form) {
    *w++ = short_form;
    return w;
  }
  const char code[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
  std::memcpy(w, code, sizeof code);
  return w + sizeof code;
}

// The most output one byte of a text takes: \u00xx.
constexpr std::size_t kMostPerByte = 6;
// Input handled per growth of the output, so a long text never takes kMostPerByte times
// its size at once.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// One pass over the text straight into `out`'s buffer: eight bytes at a time up to the
// first that needs a look, which is written on its own. False when the text is not
// well-formed UTF-8; `out` then holds a partial string.
bool append_well_formed(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool well_formed = true;
  while (i < n && well_formed) {
    // The last word or sequence started in the piece may end a few bytes past it.
    const std::size_t stop = std::min(n, i + kPiece);
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + (stop - i + 3) * kMostPerByte, [&](char* buffer, std::size_t) {
      char* w = buffer + at;
      while (i < stop) {
        if (i + 8 <= n) {
          // The word is copied whole; what follows its first byte to look at is written
          // over.
          std::uint64_t word;
          std::memcpy(&word, p + i, 8);
          std::memcpy(w, &word, 8);
          const std::uint64_t marks = bytes_to_look_at(word);
          if (marks == 0) {
            w += 8;
            i += 8;
            continue;
          }
          const unsigned plain = bytes_before_mark(marks);
          w += plain;
          i += plain;
        }
        const auto c = static_cast<unsigned char>(p[i]);
        switch (kByteKinds[c]) {
          case ByteKind::copy:
            *w++ = static_cast<char>(c);
            ++i;
            break;
          case ByteKind::escape:
            w = write_escape(w, c);
            ++i;
            break;
          case ByteKind::sequence: {
            const std::size_t length = platform::utf8::sequence_length(text, i);
            if (length == 0) {
              well_formed = false;
              return static_cast<std::size_t>(w - buffer);
            }
            std::memcpy(w, p + i, length);
            w += length;
            i += length;
          }
        }
      }
      return static_cast<std::size_t>(w - buffer);
    });
  }
  return well_formed;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  if (!append_well_formed(out, text)) {
    out.resize(start + 1);
    append_well_formed(out, platform::utf8::decode_lossy(text));
  }
  out += '"';
}

void append_json_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back the same, from the scientific form: "d.ddde±x".
  std::array<char, 32> scientific;
  const char* const end = std::to_chars(scientific.data(), scientific.data() + scientific.size(),
                                        value, std::chars_format::scientific)
                              .ptr;
  const char* p = scientific.data();
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::array<char, 20> digits;
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  if (count == 1 && digits[0] == '0') {
    out += "0.0";
    return;
  }
  // The value is 0.d1d2...dk times 10^point. Laid out as the JSON library lays out its
  // numbers: whole ones below 10^15 in full with ".0", others with a decimal point while
  // it falls among or just before the digits, and the exponent form otherwise (at least
  // two exponent digits, with its sign).
  const int k = static_cast<int>(count);
  const int point = exponent + 1;
  const std::string_view all(digits.data(), count);
  if (k <= point && point <= 15) {
    out += all;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else if (0 < point && point <= 15) {
    out += all.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += all.substr(static_cast<std::size_t>(point));
  } else if (-4 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += all;
  } else {
    out += all[0];
    if (k > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    append_json_integer(out, magnitude);
  }
}

void append_json_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace plotvane::cli
