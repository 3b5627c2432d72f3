// The one entry for JSON text from outside the process: any bytes either give one value
// within the nesting limit or fail with a syntax or too-deep error that has a text; a
// value that parses can be written out again. A small limit is tried too, so the depth
// check itself is reached often.
#include <cstdlib>

#include "fuzz_input.h"
#include "plotvane/platform/json/outside_text.h"

namespace {

namespace json = plotvane::platform::json;

template <class Json>
void parse_and_dump(std::string_view text, size_t depth) {
  auto value = json::parse_outside<Json>(text, depth);
  if (value) {
    (void)value->dump(-1, ' ', false, Json::error_handler_t::replace);
  } else if (value.error().message.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  parse_and_dump<nlohmann::ordered_json>(input.rest(), json::kOutsideNestingLimit);
  parse_and_dump<nlohmann::json>(input.rest(), 4);
  return 0;
}
