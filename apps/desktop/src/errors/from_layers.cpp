#include "errors/from_layers.h"

namespace plotvane::app {

// The front end tells a runtime failure by its text and by the setup status it reads,
// never by the rejection's kind: each is a failed command.
DesktopError desktop_error(const runtime::RuntimeError& error) {
  return DesktopError::failed(error.message());
}

// No request was sent: the upload failed as a command.
DesktopError desktop_error(const http::HttpError& error) {
  return DesktopError::failed(error.message());
}

// A store that cannot be reached and a token it refuses both fail the sign-in command;
// their texts tell them apart for the user.
DesktopError desktop_error(const platform::CredentialError& error) {
  return DesktopError::failed(error.message);
}

std::unexpected<DesktopError> fail_with(const runtime::RuntimeError& error) {
  return fail(desktop_error(error));
}
std::unexpected<DesktopError> fail_with(const http::HttpError& error) {
  return fail(desktop_error(error));
}
std::unexpected<DesktopError> fail_with(const platform::CredentialError& error) {
  return fail(desktop_error(error));
}

}  // namespace plotvane::app
