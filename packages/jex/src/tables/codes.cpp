// The rules that map stored enumeration codes to model codes: a known code is kept, any
// other stored value becomes the member each rule names, so an unknown code never fails a
// read.
#include "tables/codes.h"

namespace jex::reader::codes {

namespace {
std::int32_t keep_in(std::int64_t v, std::int64_t lo, std::int64_t hi, std::int32_t other) {
  return v >= lo && v <= hi ? static_cast<std::int32_t>(v) : other;
}
}  // namespace

std::int32_t three_code(std::int64_t v) {
  return keep_in(v, 11, 12, 10);
}
std::int32_t line_head(std::int64_t v) {
  return keep_in(v, 11, 24, 10);
}
std::int32_t blending(std::int64_t v) {
  return keep_in(v, 12, 17, 11);
}
std::int32_t content_preference(std::int64_t v) {
  return v == 12 ? 12 : keep_in(v, 14, 18, 12);
}
std::int32_t hatch_style(std::int64_t v) {
  return keep_in(v, 10, 12, 10);
}
std::int32_t stroke_preference(std::int64_t v) {
  return keep_in(v, 10, 13, 10);
}
std::int32_t round_default(std::int64_t v) {
  return keep_in(v, 10, 12, 11);
}
std::int32_t sides_preference(std::int64_t v) {
  return keep_in(v, 10, 15, 15);
}
std::int32_t boolean_operation(std::int64_t v) {
  return keep_in(v, 11, 13, 10);
}

}  // namespace jex::reader::codes
