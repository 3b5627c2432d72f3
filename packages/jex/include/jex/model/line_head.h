// The head drawn at one end of a line: a shape from the line-head codes or a block used as
// the head, and its size. Carried by the editor state's current-item heads and by the point
// bindings of linear elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jex {

// Line-head shape codes, as stored in the document.
namespace line_head {
inline constexpr std::int32_t kArrow = 10;
inline constexpr std::int32_t kBar = 11;
inline constexpr std::int32_t kCircle = 12;
inline constexpr std::int32_t kCircleOutlined = 13;
inline constexpr std::int32_t kTriangle = 14;
inline constexpr std::int32_t kTriangleOutlined = 15;
inline constexpr std::int32_t kDiamond = 16;
inline constexpr std::int32_t kDiamondOutlined = 17;
inline constexpr std::int32_t kCross = 18;
inline constexpr std::int32_t kOpenArrow = 19;
inline constexpr std::int32_t kReversedArrow = 20;
inline constexpr std::int32_t kReversedTriangle = 21;
inline constexpr std::int32_t kReversedTriangleOutlined = 22;
inline constexpr std::int32_t kCone = 23;
inline constexpr std::int32_t kHalfCone = 24;
inline constexpr std::int32_t kFirst = kArrow;
inline constexpr std::int32_t kLast = kHalfCone;
}  // namespace line_head

struct JexHead {
  std::optional<std::int32_t> type;     // a line_head code; none: no shape
  std::optional<std::string> block_id;  // the block drawn as the head; none: no block
  double size = 0.0;
  bool operator==(const JexHead&) const = default;
};

}  // namespace jex
