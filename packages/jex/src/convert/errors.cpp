#include "jex/convert/errors.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "convert/escape.h"

namespace jex::convert {

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest digits in scientific form, then laid out positionally.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // digits = d1 d2 ... dn, value = 0.d1d2...dn * 10^(exponent + 1)
  int point = exponent + 1;  // position of the decimal point within digits
  std::string out = negative ? "-" : "";
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_integer(std::string_view decimal) {
  return fmt::format("integer `{}`", decimal);
}

std::string describe_float(double d) {
  return fmt::format("floating point `{}`", format_float(d));
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  // Escapes as a debug rendering of the text: quotes, backslashes and control characters.
  append_escaped(out, text, EscapeForm::debug);
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  using T = Value::Type;
  switch (v.type()) {
    case T::Null:
      return "unit value";
    case T::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case T::U8:
    case T::U16:
    case T::U32:
    case T::U64:
      return describe_integer(std::to_string(v.as_unsigned()));
    case T::I8:
    case T::I16:
    case T::I32:
    case T::I64:
      return describe_integer(std::to_string(v.as_signed()));
    case T::F64:
      return describe_float(v.as_f64());
    case T::Text:
      return describe_string(v.as_string());
    case T::Bytes:
      return "byte array";
    case T::List:
      return "sequence";
    case T::Map:
      return "map";
  }
  return "unit value";
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
      expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", tag, expected);
}

std::string invalid_code(std::int64_t value, std::span<const std::int32_t> codes) {
  std::string out = fmt::format("invalid value: {}, expected one of: ", value);
  for (std::size_t i = 0; i < codes.size(); ++i)
    out += fmt::format("{}{}", i ? ", " : "", codes[i]);
  return out;
}

std::string unsupported_type(std::string_view type_name) {
  return fmt::format("unsupported type {}", type_name);
}

std::string unexpected_type(std::string_view object_type, std::string_view expected_type,
                            bool is_none) {
  if (is_none)
    return fmt::format("unexpected type: 'None' is not an instance of '{}'", expected_type);
  return fmt::format("unexpected type: '{}' object is not an instance of '{}'", object_type,
                     expected_type);
}

std::string expected_sequence_length(std::size_t expected, std::size_t got) {
  return fmt::format("expected sequence of length {}, got {}", expected, got);
}

std::string struct_phrase(std::string_view name) {
  return fmt::format("struct {}", name);
}
std::string list_form_phrase(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}
std::string elements_in_sequence(std::size_t n) {
  return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}
std::string array_of_length(std::size_t n) {
  return fmt::format("an array of length {}", n);
}

}  // namespace jex::convert
