// File URLs as local paths: "file:" URLs read the way browsers read them (backslashes
// as slashes, dot segments resolved, percent escapes decoded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotvane::app::url {

// The local path a "file:" URL names (scheme matched without regard to case), or
// nothing when the host is neither empty nor "localhost", or the decoded path holds
// a NUL byte. Query and fragment are not part of the path.
std::optional<std::string> file_url_to_path(std::string_view text);

}  // namespace plotvane::app::url
