// Percent-decoding of URL and URI text, the one decoder of the programs (file URLs,
// web URLs, document path rules).
#pragma once

#include <string>
#include <string_view>

namespace plotvane::platform {

// One left-to-right pass: every "%" followed by two hexadecimal digits (either case)
// becomes that byte; anything else, a lone or malformed "%" included, is kept as is.
// The result may hold any byte (NUL and invalid UTF-8 included): callers that need a
// path or text check it.
std::string percent_decode(std::string_view text);

}  // namespace plotvane::platform
