/*
 * Turns platform and shell errors into DesktopError and gives each kind its wire name. Platform
 * errors all become io with their number, while shell errors keep their class.
 */
#include "errors/desktop_error.h"

#include "plotvane/platform/error.h"

namespace plotvane::app {

DesktopError DesktopError::os(int code) {
  return {Kind::io, platform::os_error_text(code), code};
}

DesktopError DesktopError::of(const platform::PlatformError& error) {
  return {Kind::io, error.message(), error.code()};
}

DesktopError DesktopError::of(const shell::ShellError& error) {
  switch (error.kind()) {
    case shell::ShellError::Kind::not_found:
      return not_found(error.message());
    case shell::ShellError::Kind::io:
      // No system number is passed on here, so os_code() is 0 while the text is kept.
      return io(0, error.message());
    case shell::ShellError::Kind::task_failed:
      return task_failed(error.message());
    // Leaves the switch for the shared return below. Without a default label, compilers can warn
    // when a new kind is not handled.
    case shell::ShellError::Kind::failed:
      break;
  }
  return failed(error.message());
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

// Defined here because the header only forward-declares PlatformError.
std::unexpected<DesktopError> fail_with(const platform::PlatformError& error) {
  return fail(DesktopError::of(error));
}

}  // namespace plotvane::app
