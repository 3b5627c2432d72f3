/*
 * Formats numbers and padded text for human-readable output. Both number printers hand NaN and
 * infinities to one helper first, so their digit code sees only finite values. Padding is left to
 * the platform's UTF-8 helper.
 */
#include "output/text_format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

std::string pad_right(std::string_view text, std::size_t width) {
  return platform::utf8::pad_right(text, width);
}

namespace {

std::string non_finite(double value) {
  // NaN has to be tested first: it compares false with 0 and would otherwise come out as "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string one_decimal(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return fmt::format("{:.1f}", value);
}

std::string plain_number(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  // Shortest round-trip digits in scientific form, then laid out without exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero ends here, after the sign was written, so -0.0 gives "-0".
  if (digits == "0") {
    out.push_back('0');
    return out;
  }
  // value = 0.d1d2d3... * 10^(exponent + 1)
  int point = exponent + 1;
  // 12.5 has digits 125 and point 2, so the dot goes after "12"; 0.0001 has digits 1 and point -3,
  // so three zeros follow "0."; 100 has digits 1 and point 3, so two zeros are appended.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace plotvane::cli
