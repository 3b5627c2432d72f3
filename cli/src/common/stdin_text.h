// Text piped into the tool (run-sql QUERY "-", run-python CODE "-", update-drawing PATCH "-").
#pragma once

#include <optional>
#include <string>

#include "errors/cli_error.h"

namespace plotvane::cli {

// Standard input read to its end as UTF-8 and trimmed of Unicode white space; nothing
// when standard input is a terminal (returned at once, without reading), closed, or
// holds only white space. Input that is not UTF-8, or a read failure, is CliError::Io.
CliResult<std::optional<std::string>> read_stdin_text();

// The same for an explicit file descriptor (tests).
CliResult<std::optional<std::string>> read_text_from_fd(int fd);

}  // namespace plotvane::cli
