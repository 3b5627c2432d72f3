#include "command_line/parse.h"

#include <cstdlib>

#include "errors/cli_error.h"

namespace plotvane::cli {

int ParseOutcome::exit_code() const { return kind == Kind::Error ? kExitUsage : kExitSuccess; }

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::variant<Cli, ParseOutcome> parse_command_line(const std::vector<std::string>&, const EnvLookup&) {
  return ParseOutcome{ParseOutcome::Kind::Error, "error: the command line is not built yet\n"};
}

}  // namespace plotvane::cli
