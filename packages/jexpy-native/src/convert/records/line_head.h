// How a line head crosses to and from Python: read directly for the editor state's
// current-item heads, from the element value for the heads of point bindings, and built
// as {"type", "blockId", "size"}. Callers nest it as `Opt<Rec<jex::JexHead>>`: None gives
// no head and an absent head is built as None.
#pragma once

#include <string_view>
#include <tuple>

#include "jex/convert/kinds.h"
#include "jex/convert/record.h"
#include "jex/model/line_head.h"

namespace jex::convert {

using LineHeadCode = Code<10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24>;

template <>
struct Record<jex::JexHead> {
  using R = jex::JexHead;
  static constexpr std::string_view name = "JexHead";
  static constexpr auto fields =
      std::make_tuple(field<&R::type, Opt<LineHeadCode>>("type"),
                      field<&R::block_id, Opt<Text>>("blockId"), field<&R::size, F64>("size"));
};

}  // namespace jex::convert
