// HTTP status codes in text: the standard reason phrases, one table for the programs.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::http {

// The standard reason phrase of `status` ("Not Found"), or an empty view when it has none.
std::string_view reason_phrase(long status);

// "{status} {phrase}", e.g. "422 Unprocessable Entity"; a status without a phrase
// reads "599 <unknown status code>".
std::string status_text(long status);

}  // namespace plotvane::http
