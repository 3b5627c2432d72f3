// File times as the file commands answer them: ISO 8601 in UTC with milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace plotvane::app {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, milliseconds truncated; "" before 1970. Years past
// 9999 take as many digits as they need.
std::string format_file_time(int64_t seconds, uint32_t nanoseconds);

}  // namespace plotvane::app
