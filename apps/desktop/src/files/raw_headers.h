// Parameters of raw-body commands, read from request headers: names compared without
// regard to ASCII case, the first occurrence wins, and a value counts only when it is
// visible ASCII (or tab), the rule under which a header value may be read as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plotvane/shell/ipc.h"

namespace plotvane::app {

bool is_visible_ascii(std::string_view value);
// The first header of that name, whatever its value.
const std::string* find_header(const shell::Headers& headers, std::string_view name);
// The first header's value when it is visible ASCII; nothing when absent or not.
std::optional<std::string> text_header(const shell::Headers& headers, std::string_view name);
// On only for exactly "true".
bool flag_header(const shell::Headers& headers, std::string_view name);

}  // namespace plotvane::app
