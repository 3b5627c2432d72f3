#include "errors/messages.h"

#include <fmt/format.h>

namespace plotvane::cli::messages {

CliError not_built_yet(std::string_view command) {
  return CliError::general(fmt::format("not built yet: {}", command));
}

CliError stdin_not_utf8() { return CliError::io_message("stream did not contain valid UTF-8"); }

CliError local_exports_require_out() { return CliError::invalid_args("Local exports require --out"); }

}  // namespace plotvane::cli::messages
