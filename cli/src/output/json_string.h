// Single values of query results in the bytes the tool's JSON layouts give them, written
// straight into the output without building a JSON value: texts as the JSON library
// writes the well-formed UTF-8 the tool makes of them, numbers in its number forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plotvane::cli {

// Appends `text` as a JSON string: the short escapes (\" \\ \b \f \n \r \t), other C0
// controls as \u00xx, everything else (DEL and non-ASCII too) as it is. A text that is
// not well-formed UTF-8 is written as if each maximal ill-formed subpart were U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a real in the shortest form that reads back the same (of those, the closest to
// the value), laid out as the JSON library lays out numbers: "12.5", "0.001", whole reals
// below 10^15 in full with ".0" ("100.0"), the rest in exponent form ("1e+16", "5e-324",
// "1.5e-05"); -0.0 keeps its sign, and a non-finite real is null.
void append_json_real(std::string& out, double value);

void append_json_integer(std::string& out, std::int64_t value);

}  // namespace plotvane::cli
