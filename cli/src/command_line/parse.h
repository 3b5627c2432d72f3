// The command line: parsing the arguments after the program name into `Cli`, or into a
// parser outcome (help, version, or a usage error) that cli_main prints as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line/commands.h"

namespace plotvane::cli {

// What the parser ends with when it does not produce a `Cli`.
struct ParseOutcome {
  enum class Kind {
    Help,     // -h, --help, the help command: stdout, exit 0
    Version,  // -V, --version: stdout, exit 0
    Error,    // a usage error, or a group's help shown as an error: stderr, exit 4
  };
  Kind kind;
  std::string text;  // printed as it is (ends with a line feed)

  bool to_stdout() const { return kind != Kind::Error; }
  int exit_code() const;
};

// Looks an environment variable up; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// Parses `args` (without the program name). PLOTVANE_TOKEN and PLOTVANE_API_URL come
// through `env`; an empty or non-UTF-8 value counts as unset.
std::variant<Cli, ParseOutcome> parse_command_line(const std::vector<std::string>& args,
                                                    const EnvLookup& env = process_env);

}  // namespace plotvane::cli
