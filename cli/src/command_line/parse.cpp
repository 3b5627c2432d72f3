/*
 * Gives a parser outcome its exit code and reads the process environment for the matcher's
 * fallbacks.
 */
#include "command_line/parse.h"

#include <cstdlib>

#include "errors/cli_error.h"

namespace plotvane::cli {

int ParseOutcome::exit_code() const {
  return kind == Kind::Error ? kExitUsage : kExitSuccess;
}

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a null-terminated string, which a string_view does not guarantee, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace plotvane::cli
