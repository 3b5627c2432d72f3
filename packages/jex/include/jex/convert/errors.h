// Error texts of the model conversions. Every conversion failure is one fixed text built
// here, so the wording lives in one place: the templates ("missing field `x`", "invalid
// type: ..., expected ...") and the phrases that describe an offending value.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "jex/model/value.h"

namespace jex::convert {

// A conversion's result. A failure is the library's error of the InvalidData kind with the
// conversion's text (JexError::conversion); a raised() one is caused by a Python exception
// that is still pending and must reach the caller unchanged (interrupts, exits, out of
// memory, or a failure of Python to build an object), its text informative only.
template <class T>
using Conv = std::expected<T, JexError>;

inline std::unexpected<JexError> fail(std::string text) {
  return std::unexpected(JexError::conversion(std::move(text)));
}

// Value phrases: "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "byte array", "unit value", "sequence", "map".
std::string describe(const Value& v);
std::string describe_integer(std::string_view decimal);
std::string describe_float(double d);
std::string describe_string(std::string_view text);

// Shortest round-trip decimal of `d` without exponent, ".0" appended when it has no
// point: 3.0, 100000000000000000000.0, 5e-324 -> 0.000...5; NaN, inf, -inf.
std::string format_float(double d);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> names);
// "invalid value: 9, expected one of: 10, 11, 12" (codes in ascending order).
std::string invalid_code(std::int64_t value, std::span<const std::int32_t> codes);
std::string unsupported_type(std::string_view type_name);
// "unexpected type: 'int' object is not an instance of 'str'" (object_type empty for None:
// "'None' is not an instance of 'str'").
std::string unexpected_type(std::string_view object_type, std::string_view expected_type,
                            bool is_none);
inline constexpr std::string_view kDictKeysMustBeStr = "dict keys must have type str";
std::string expected_sequence_length(std::size_t expected, std::size_t got);
inline constexpr std::string_view kNumberTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kNumberTooSmall = "number too small to fit in target type";

// Expected phrases.
std::string struct_phrase(std::string_view message_name);  // "struct JexPoint"
// "struct JexPoint with 3 elements" ("with 1 element" for one field).
std::string list_form_phrase(std::string_view message_name, std::size_t fields);
// "3 elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);
std::string array_of_length(std::size_t n);  // "an array of length 3"

}  // namespace jex::convert
