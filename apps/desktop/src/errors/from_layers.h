// The errors of the packages below the application that are not the platform's or the
// shell's: the managed Python runtime, the HTTP client and the credential store. Each
// kind becomes a DesktopError here and nowhere else.
#pragma once

#include <expected>
#include <type_traits>

#include "errors/desktop_error.h"
#include "plotvane/http/http_error.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::app {

DesktopError desktop_error(const runtime::RuntimeError& error);
DesktopError desktop_error(const http::HttpError& error);
DesktopError desktop_error(const platform::CredentialError& error);

std::unexpected<DesktopError> fail_with(const runtime::RuntimeError& error);
std::unexpected<DesktopError> fail_with(const http::HttpError& error);
std::unexpected<DesktopError> fail_with(const platform::CredentialError& error);

// A result of one of those packages as a Result.
template <class T, class E>
requires requires(const E& e) {
  desktop_error(e);
}
Result<T> from_layer(std::expected<T, E> result) {
  if (!result) return fail(desktop_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace plotvane::app
