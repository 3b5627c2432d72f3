// How the point crosses to and from Python: {"x", "y", "mirroring"} or, inside elements,
// [x, y, mirroring] with all three present. Read from the element value for the points of
// linear and free-draw elements, directly for the origins of hatch records outside elements.
// Callers nest it as `Rec<jex::JexPoint>` (or `Opt<Rec<...>>` where None means no point).
#pragma once

#include <string_view>
#include <tuple>

#include "jex/convert/kinds.h"
#include "jex/convert/record.h"
#include "jex/model/point.h"

namespace jex::convert {

using BezierMirroringCode =
    Code<bezier_mirroring::kNone, bezier_mirroring::kAngle, bezier_mirroring::kAngleLength>;

template <>
struct Record<jex::JexPoint> {
  using R = jex::JexPoint;
  static constexpr std::string_view name = "JexPoint";
  static constexpr auto fields =
      std::make_tuple(field<&R::x, F64>("x"), field<&R::y, F64>("y"),
                      field<&R::mirroring, Opt<BezierMirroringCode>>("mirroring"));
};

}  // namespace jex::convert
