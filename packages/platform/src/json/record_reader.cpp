// The non-template parts of the typed record reader: positions and number literals.
#include "plotvane/platform/json/record_reader.h"

#include <fmt/format.h>

namespace plotvane::platform::json {

// The place is added only when the source has its text and the caller knows a byte count. A key
// that came from a library value carries kNoPlace and gets the bare message.
Error Source::fail(std::string message, std::size_t consumed) const {
  if (has_text_ && consumed != Node::kNoPlace) {
    message += messages::at(position_after(text_, consumed));
  }
  return Error{std::move(message)};
}

namespace detail {

// The prefix 'u' with 8 bits gives "u8".
std::string bits_name(char prefix, std::size_t bits) {
  return fmt::format("{}{}", prefix, bits);
}

namespace {
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// Both flags explain an empty result: negative is set for a text such as "-5", too_big for digits
// past the 64-bit maximum. A text such as "1.5" leaves both false.
std::optional<std::uint64_t> unsigned_literal(std::string_view text, bool& negative,
                                              bool& too_big) {
  negative = text.size() > 1 && text.front() == '-' && all_digits(text.substr(1));
  too_big = false;
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    too_big = true;
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The integer flag tells two empty results apart: it is false for "1.5" and true for
// 9223372036854775808, which is one past the signed maximum.
std::optional<std::int64_t> signed_literal(std::string_view text, bool& integer) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  integer = all_digits(digits);
  if (!integer) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> float_literal(std::string_view text, bool& out_of_range) {
  // from_chars, not strtod: the desktop sets a locale whose decimal mark may be a comma.
  double value = 0;
  // The end check below refuses a text with anything after the number, such as "1.5x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  out_of_range = ec == std::errc::result_out_of_range;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace detail
}  // namespace plotvane::platform::json
