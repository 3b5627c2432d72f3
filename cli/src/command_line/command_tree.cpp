/*
 * Looks up a direct subcommand by exact, case-sensitive name or hidden alias; the first match in
 * tree order wins.
 */
#include "command_line/command_tree.h"

namespace plotvane::cli {

const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const auto& sub : subcommands) {
    if (sub.name == word) return &sub;
    for (auto alias : sub.hidden_aliases) {
      if (alias == word) return &sub;
    }
  }
  // Null tells the caller that the word names no subcommand.
  return nullptr;
}

}  // namespace plotvane::cli
