/*
 * Turns errno codes into a readable text and into PlatformError values, and sorts the common codes
 * into yes-or-no questions.
 */
#include "plotvane/platform/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace plotvane::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // Code 2 gives "No such file or directory (os error 2)" in the C locale.
  return fmt::format("{} (os error {})", text, code);
}

PlatformError PlatformError::from_errno(int code) {
  return PlatformError(code, os_error_text(code));
}

PlatformError PlatformError::with_text(int code, std::string text) {
  return PlatformError(code, std::move(text));
}

bool PlatformError::is_not_found() const {
  return code_ == ENOENT;
}
bool PlatformError::is_would_block() const {
  // POSIX lets these two differ, so both are tested.
  return code_ == EWOULDBLOCK || code_ == EAGAIN;
}
bool PlatformError::is_already_exists() const {
  return code_ == EEXIST;
}

}  // namespace plotvane::platform
