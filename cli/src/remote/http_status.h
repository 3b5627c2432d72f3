// The text form of an HTTP status in the tool's messages: the number, one blank and
// the standard reason phrase ("404 Not Found"), or "<unknown status code>" after a
// number that has none.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::cli {

// The standard reason phrase of `status`, or an empty view when it has none.
std::string_view reason_phrase(long status);

// "{status} {phrase}", e.g. "422 Unprocessable Entity", "599 <unknown status code>".
std::string status_text(long status);

}  // namespace plotvane::cli
