// JSON text in the tool's two layouts: indented (two blanks per level, ": " between key
// and value, "{}" and "[]" for empty containers) and compact. Works for free-form values
// (nlohmann::json, members in ascending byte order of the key) and for records turned
// into nlohmann::ordered_json (members in declared order). Reals are written in the
// shortest form that reads back the same, a whole real keeps ".0", a non-finite real is
// null; invalid UTF-8 in a text is replaced rather than refused.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace plotvane::cli {

enum class JsonLayout { Indented, Compact };

// Appends `value` to `out`. `current_indent` is the indentation of the line the value
// starts on (used to nest indented JSON inside an enclosing object).
template <typename BasicJson>
void append_json(std::string& out, const BasicJson& value, JsonLayout layout, unsigned current_indent = 0) {
  nlohmann::detail::serializer<BasicJson> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                            nlohmann::json::error_handler_t::replace);
  s.dump(value, layout == JsonLayout::Indented, false, 2, current_indent);
}

template <typename BasicJson>
std::string json_text(const BasicJson& value, JsonLayout layout) {
  std::string out;
  append_json(out, value, layout);
  return out;
}

}  // namespace plotvane::cli
