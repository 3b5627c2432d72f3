/*
 * Builds io errors from system codes and platform errors, keeping the number beside the text;
 * with_suffix needs an rvalue and extends its message.
 */
#include "plotvane/runtime/runtime_error.h"

#include "plotvane/platform/error.h"

namespace plotvane::runtime {

RuntimeError RuntimeError::os(int code) {
  return {Kind::io, platform::os_error_text(code), code};
}

RuntimeError RuntimeError::of(const platform::PlatformError& error) {
  return {Kind::io, error.message(), error.code()};
}

RuntimeError RuntimeError::with_suffix(std::string_view text) && {
  message_ += text;
  return std::move(*this);
}

}  // namespace plotvane::runtime
