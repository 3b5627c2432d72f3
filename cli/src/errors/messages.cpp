/*
 * Builds fixed failure texts, two as ready CliError values and two as plain strings for the caller
 * to wrap or print.
 */
#include "errors/messages.h"

#include <fmt/format.h>

#include "plotvane/platform/error.h"

namespace plotvane::cli::messages {

CliError stdin_not_utf8() {
  return CliError::io_message("stream did not contain valid UTF-8");
}

CliError local_exports_require_out() {
  return CliError::invalid_args("Local exports require --out");
}

// os_error is a platform error number, which the platform layer turns into text.
std::string stdout_write_failed(int os_error) {
  return fmt::format("Error: Failed to write to standard output: {}",
                     platform::os_error_text(os_error));
}

std::string persist_failure_text(std::string_view system_text) {
  return fmt::format("failed to persist temporary file: {}", system_text);
}

}  // namespace plotvane::cli::messages
