// The payload of a call as the extraction reads it. JSON text is parsed once; members
// named as byte arrays are read straight into bytes (documents of tens of megabytes
// come this way) instead of into a tree of numbers.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::app {

struct ParsedPayload {
  enum class Form { raw, object, other, too_deep };
  Form form = Form::other;
  nlohmann::json object;                                           // the members but captured bytes
  std::map<std::string, std::vector<uint8_t>, std::less<>> bytes;  // byte-array members
};

// `byte_keys`: top-level keys whose array of integers 0..255 is captured as bytes. A
// member that is not such an array is kept in `object` for the type check to judge.
ParsedPayload parse_json_payload(std::string_view text,
                                 std::span<const std::string_view> byte_keys);

}  // namespace plotvane::app
