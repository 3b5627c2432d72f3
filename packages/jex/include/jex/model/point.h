// The drawing model's point: a position with an optional bezier mirroring mode, held by value
// in linear, free-draw and hatch records.
#pragma once

#include <cstdint>
#include <optional>

namespace jex {

// Bezier mirroring modes of a point that joins two lines.
namespace bezier_mirroring {
inline constexpr std::int32_t kNone = 10;
inline constexpr std::int32_t kAngle = 11;
inline constexpr std::int32_t kAngleLength = 12;
}  // namespace bezier_mirroring

struct JexPoint {
  double x = 0.0;
  double y = 0.0;
  // One of the bezier_mirroring codes, or absent.
  std::optional<std::int32_t> mirroring;

  bool operator==(const JexPoint&) const = default;
};

}  // namespace jex
