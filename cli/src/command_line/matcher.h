// Matching the arguments against the command tree. The rules:
// - the first word that is no option is a command name or alias of the current level,
//   else (top level only) the top-level TARGET; after TARGET a command name still selects;
// - inside a group the next word must be one of its subcommands or `help`;
// - `--name value`, `--name=value`, `-o value`, `-ovalue`, `-o=value`, flag clusters
//   (`-jr`); "--" ends options; a lone "-" is a positional; a value that begins with "-"
//   is taken only in the "=" form, except the four values of an F64x4 option;
// - global options at any depth; -h/--help everywhere; -V/--version at the top level only;
// - a group given without its subcommand shows its help as an error.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line/command_tree.h"
#include "command_line/help_text.h"
#include "command_line/parse.h"

namespace plotvane::cli {

// The values given at one level of the command path, by argument id (a flag holds
// "true"; an F64x4 option its four texts). Defaults and environment fallbacks are filled in.
struct LevelMatch {
  const CommandSpec* command = nullptr;
  std::map<std::string_view, std::vector<std::string>> values;

  bool has(std::string_view id) const { return values.contains(id); }
};

struct Matches {
  std::vector<LevelMatch> levels;  // [0] is the top level, which also holds the globals

  CommandPath path() const;
};

// Matches `args` against the tree whose top level is `root`.
std::variant<Matches, ParseOutcome> match_arguments(const CommandSpec& root,
                                                    const std::vector<std::string>& args,
                                                    const EnvLookup& env);

}  // namespace plotvane::cli
