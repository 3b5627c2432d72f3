#include "errors/desktop_error.h"

#include "plotvane/platform/error.h"

namespace plotvane::app {

DesktopError DesktopError::os(int code) {
  return {Kind::io, platform::os_error_text(code), code};
}

DesktopError DesktopError::of(const platform::PlatformError& error) {
  return {Kind::io, error.message(), error.code()};
}

std::string_view kind_name(DesktopError::Kind kind) {
  switch (kind) {
    case DesktopError::Kind::invalid_args:
      return "invalid_args";
    case DesktopError::Kind::not_found:
      return "not_found";
    case DesktopError::Kind::not_allowed:
      return "not_allowed";
    case DesktopError::Kind::io:
      return "io";
    case DesktopError::Kind::cancelled:
      return "cancelled";
    case DesktopError::Kind::task_failed:
      return "task_failed";
    case DesktopError::Kind::failed:
      break;
  }
  return "failed";
}

std::unexpected<DesktopError> fail_with(const platform::PlatformError& error) {
  return fail(DesktopError::of(error));
}

}  // namespace plotvane::app
