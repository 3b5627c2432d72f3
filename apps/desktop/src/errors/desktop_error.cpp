#include "errors/desktop_error.h"

#include "plotvane/platform/error.h"

namespace plotvane::app {

DesktopError DesktopError::os(int code) {
  return {Kind::io, platform::os_error_text(code), code};
}

DesktopError DesktopError::of(const platform::PlatformError& error) {
  return {Kind::io, error.message(), error.code()};
}

std::unexpected<DesktopError> fail_with(const platform::PlatformError& error) {
  return fail(DesktopError::of(error));
}

}  // namespace plotvane::app
