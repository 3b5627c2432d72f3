// The rules that map stored enumeration codes to model codes: a known code is kept, any
// other stored value becomes the member each rule names, so an unknown code never fails a
// read. The table declarations name them as reading rules.
#pragma once

#include <cstdint>

namespace jex::reader {

namespace codes {
// 11 and 12 kept, else 10 (text align, vertical align, image status, line spacing type,
// bezier mirroring).
std::int32_t three_code(std::int64_t v);
// 11 to 24 kept, else 10 (line heads).
std::int32_t line_head(std::int64_t v);
// 12 to 17 kept, else 11.
std::int32_t blending(std::int64_t v);
// 12 and 14 to 18 kept, else 12.
std::int32_t content_preference(std::int64_t v);
// 10 to 12 kept, else 10.
std::int32_t hatch_style(std::int64_t v);
// 10 to 13 kept, else 10.
std::int32_t stroke_preference(std::int64_t v);
// 10 to 12 kept, else 11 (caps, dash caps, joins, placement).
std::int32_t round_default(std::int64_t v);
// 10 to 15 kept, else 15.
std::int32_t sides_preference(std::int64_t v);
// 11 to 13 kept, else 10.
std::int32_t boolean_operation(std::int64_t v);
}  // namespace codes

}  // namespace jex::reader
