// UTF-8 checks and Unicode-aware trimming of command-line and piped text.
#pragma once

#include <cstddef>
#include <string_view>

namespace plotvane::cli {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 `text`.
std::size_t count_scalar_values(std::string_view text);

}  // namespace plotvane::cli
