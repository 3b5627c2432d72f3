// UTF-8 text helpers. "Scalar" means a Unicode scalar value (one code point that is
// not a surrogate). Functions that take text assume valid UTF-8 unless they say
// otherwise; validate first where the text comes from outside.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plotvane::platform::utf8 {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF, no truncated sequence).
bool is_valid(std::string_view bytes);
// The offset of the first byte that is not part of a well-formed sequence.
std::optional<std::size_t> first_invalid_offset(std::string_view bytes);
// The length of the well-formed sequence that starts at byte `at` of `text` (1 for an
// ASCII byte), or 0 when the bytes there start none (a stray, overlong, surrogate or cut
// short sequence, or one past U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t at);
// Well-formed UTF-8 from any bytes: each maximal ill-formed subpart becomes one
// U+FFFD (the Unicode "best practice" substitution).
std::string decode_lossy(std::string_view bytes);

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` without leading and trailing White_Space.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

std::size_t count_scalars(std::string_view text);
// Code units of the UTF-16 form (a scalar above U+FFFF counts 2).
std::size_t count_utf16_units(std::string_view text);
// `text` followed by spaces up to `width` scalars; a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width);
// The last `count` scalars of `text` (all of it when shorter).
std::string_view last_scalars(std::string_view text, std::size_t count);
// The first `count` scalars of `text` (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t count);
// Appends the UTF-8 form of scalar `c` to `out`.
void append_scalar(std::string& out, char32_t c);

}  // namespace plotvane::platform::utf8
