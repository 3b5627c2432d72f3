/*
 * Builds integer values in the narrowest type that holds them, so equal numbers from either
 * factory get the same tag and pass an equality test that compares tags as well as payloads.
 */
#include "jex/model/value.h"

#include <limits>

namespace jex {

Value Value::unsigned_int(std::uint64_t u) {
  Type t = u <= std::numeric_limits<std::uint8_t>::max()    ? Type::U8
           : u <= std::numeric_limits<std::uint16_t>::max() ? Type::U16
           : u <= std::numeric_limits<std::uint32_t>::max() ? Type::U32
                                                            : Type::U64;
  return Value(t, u);
}

// Input from zero up goes through unsigned_int, so 5 is U8; -128 is I8 and -129 is I16.
Value Value::signed_int(std::int64_t i) {
  if (i >= 0) return unsigned_int(static_cast<std::uint64_t>(i));
  Type t = i >= std::numeric_limits<std::int8_t>::min()    ? Type::I8
           : i >= std::numeric_limits<std::int16_t>::min() ? Type::I16
           : i >= std::numeric_limits<std::int32_t>::min() ? Type::I32
                                                           : Type::I64;
  return Value(t, i);
}

Value Value::map(ValueMap entries) {
  return Value(Type::Map, std::move(entries));
}

bool Value::operator==(const Value& o) const {
  return type_ == o.type_ && data_ == o.data_;
}

}  // namespace jex
