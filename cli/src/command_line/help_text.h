// The parser's own texts: help pages, usage lines and usage errors, all built from the
// command tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_tree.h"

namespace plotvane::cli {

// The commands from the top level down to the one a text is about.
using CommandPath = std::vector<const CommandSpec*>;

enum class HelpLength {
  Short,  // -h: the about text on top
  Long,   // --help and the help command: the top level shows its long help instead
};

// A full help page, ending with a line feed.
std::string help_page(const CommandPath& path, HelpLength length);

// "Usage: plotvane drawing create [OPTIONS] --name <NAME>"
std::string usage_line(const CommandPath& path);

// A usage error: "error: {message}", the usage line, and a hint, ending with a line feed.
std::string usage_error(std::string_view message, const CommandPath& path);

// How an argument is named in messages and usage: "<TARGET>", "--out <OUT>", "--json",
// "--viewport <X> <Y> <WIDTH> <HEIGHT>".
std::string argument_display(const ArgSpec& arg);

// "plotvane 4.6.0" and a line feed.
std::string version_text();

}  // namespace plotvane::cli
