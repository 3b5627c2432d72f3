// What parsing the command line ends with besides a parsed `Cli` (commands/command_table.h):
// a parser outcome (help, version, or a usage error) that the entry prints as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace plotvane::cli
