// The parser's tree: each command with its about text, aliases, and every argument with
// its value name, kind, requirement, default, environment fallback, hidden aliases and
// help text. The matcher and the help pages read it; it is built from the command
// table's typed rows (commands/command_table.h, command_line/typed_rows.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plotvane::cli {

enum class ArgKind {
  Flag,    // no value
  Text,    // any text
  U32,     // an unsigned integer within [min, max]
  F64,     // a decimal float (infinities and NaN pass)
  F64x4,   // exactly four floats; they may begin with '-'
  Choice,  // one of `choices`, exactly (case matters)
};

struct ArgSpec {
  std::string_view id;          // the key of its values in a match: long name, or value name
  std::string_view long_name;   // without "--"; empty for a positional
  char short_name = 0;          // 0: none
  std::string_view value_name;  // TARGET, OUT; for F64x4 the four names joined by blanks
  ArgKind kind = ArgKind::Text;
  bool required = false;
  std::optional<std::string_view> default_value;
  std::string_view env;                          // environment fallback; empty: none
  std::vector<std::string_view> hidden_aliases;  // further long names, not listed in help
  std::string_view help;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::vector<std::string_view> choices;
  bool global = false;  // accepted at any depth

  bool positional() const { return long_name.empty(); }
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<std::string_view> hidden_aliases;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;  // a group (or the top level) when not empty
  std::string_view long_help;            // the top level's --help text in place of `about`

  bool has_subcommands() const { return !subcommands.empty(); }
  const CommandSpec* find_subcommand(std::string_view word) const;
};

inline constexpr std::string_view kProgramName = "plotvane";
inline constexpr std::string_view kVersion = "4.6.0";

}  // namespace plotvane::cli
