#include "errors/messages.h"

namespace plotvane::cli::messages {

CliError stdin_not_utf8() {
  return CliError::io_message("stream did not contain valid UTF-8");
}

CliError local_exports_require_out() {
  return CliError::invalid_args("Local exports require --out");
}

}  // namespace plotvane::cli::messages
