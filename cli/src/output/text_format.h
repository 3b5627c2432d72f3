// Small text forms shared by the human printers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plotvane::cli {

// `text` padded on the right with blanks to `width` characters, counting Unicode scalar
// values (not display columns, not bytes); longer texts are returned unchanged.
std::string pad_right(std::string_view text, std::size_t width);

// A number with exactly one decimal ("12.0", "0.5"); non-finite values as "inf", "-inf", "NaN".
std::string one_decimal(double value);

// A number in the shortest decimal form that reads back the same, without exponent and
// without a fraction for whole numbers (100, 12.5, 0.0001); infinities as "inf"/"-inf",
// NaN as "NaN".
std::string plain_number(double value);

}  // namespace plotvane::cli
