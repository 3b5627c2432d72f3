/*
 * Words the fault for a document nested too deep, and strips the leading "[json.exception...] "
 * tag from the JSON library's error texts so that the description remains.
 */
#include "plotvane/platform/json/outside_text.h"

#include <fmt/format.h>

namespace plotvane::platform::json {

std::string too_deep_message(std::size_t limit) {
  return fmt::format("JSON nested deeper than {} levels", limit);
}

std::string parse_error_description(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (const auto close = text.find("] ");
      text.starts_with("[json.exception") && close != text.npos) {
    text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace plotvane::platform::json
