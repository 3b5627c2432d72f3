// JSON text in the tool's two layouts: indented (two blanks per level, ": " between key
// and value, "{}" and "[]" for empty containers) and compact. Works for free-form values
// (nlohmann::json, members in ascending byte order of the key) and for records turned
// into nlohmann::ordered_json (members in declared order). Reals are written in the
// shortest form that reads back the same, a whole real keeps ".0", a non-finite real is
// null; invalid UTF-8 in a text is replaced rather than refused.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace plotvane::cli {

enum class JsonLayout { Indented, Compact };

// Appends `value` to `out`. `current_indent` is the indentation of the line the value
// starts on (used to nest indented JSON inside an enclosing object).
template <typename BasicJson>
void append_json(std::string& out, const BasicJson& value, JsonLayout layout,
                 unsigned current_indent = 0) {
  const std::string text = value.dump(layout == JsonLayout::Indented ? 2 : -1, ' ', false,
                                      BasicJson::error_handler_t::replace);
  if (layout == JsonLayout::Compact || current_indent == 0) {
    out += text;
    return;
  }
  // Line breaks only come from the layout (a text's own are escaped), so nesting the
  // value is indenting every line after its first.
  out.reserve(out.size() + text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    out.append(text, start, at + 1 - start);
    out.append(current_indent, ' ');
  }
  out.append(text, start, std::string::npos);
}

template <typename BasicJson>
std::string json_text(const BasicJson& value, JsonLayout layout) {
  std::string out;
  append_json(out, value, layout);
  return out;
}

}  // namespace plotvane::cli
