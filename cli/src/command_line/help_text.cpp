/*
 * Renders entries of the command tree as text and hands it back to the caller. A help page stacks
 * the about text, the usage line and up to three tables; the rows are collected first, because the
 * column width must be known before any row is padded. The last command of a path is the one
 * described and the first is the root, which supplies the global options, so a path must not be
 * empty.
 */
#include "command_line/help_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace {

constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

// Splits value_name at blanks and puts a blank before each name, so the result can be appended
// directly to an option's name. "X Y WIDTH HEIGHT" becomes " <X> <Y> <WIDTH> <HEIGHT>"; a flag
// gives an empty string.
std::string value_names(const ArgSpec& arg) {
  if (arg.kind == ArgKind::Flag) return {};
  std::string out;
  std::string_view names = arg.value_name;
  while (!names.empty()) {
    auto blank = names.find(' ');
    std::string_view name = names.substr(0, blank);
    out += fmt::format(" <{}>", name);
    if (blank == std::string_view::npos) break;
    names.remove_prefix(blank + 1);
  }
  return out;
}

// The left column of a help row. Positionals show as <NAME> when required and [NAME] when
// optional.
std::string option_left(const ArgSpec& arg) {
  if (arg.positional()) {
    // The format string is chosen at run time, so it needs fmt::runtime to get past fmt's
    // compile-time check.
    return fmt::format(fmt::runtime(arg.required ? "<{}>" : "[{}]"), arg.value_name);
  }
  // Four blanks take the place of "-x, ", so long names line up whether or not a short one exists.
  std::string out = arg.short_name ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
  out += fmt::format("--{}{}", arg.long_name, value_names(arg));
  return out;
}

// Appends the bracketed notes in a fixed order: environment, default, possible values. The blank
// goes in only when there is text before it, so an argument without help text does not start with
// one.
std::string option_help(const ArgSpec& arg) {
  std::string out(arg.help);
  auto add = [&](const std::string& part) {
    if (!out.empty()) out.push_back(' ');
    out += part;
  };
  // The variable's name only: a token must never show in a help page.
  if (!arg.env.empty()) add(fmt::format("[env: {}]", arg.env));
  if (arg.default_value) add(fmt::format("[default: {}]", *arg.default_value));
  if (!arg.choices.empty()) add(fmt::format("[possible values: {}]", fmt::join(arg.choices, ", ")));
  return out;
}

struct Row {
  std::string left;
  std::string help;
};

// An empty table adds nothing, not even its title. A row without help is written unpadded, which
// avoids trailing blanks.
void append_rows(std::string& out, std::string_view title, const std::vector<Row>& rows,
                 std::size_t width) {
  if (rows.empty()) return;
  out += fmt::format("\n{}:\n", title);
  for (const auto& row : rows) {
    if (row.help.empty()) {
      out += fmt::format("  {}\n", row.left);
    } else {
      out += fmt::format("  {}  {}\n", platform::utf8::pad_right(row.left, width), row.help);
    }
  }
}

// Measures in Unicode scalars rather than bytes, so a multi-byte name does not widen the column.
// The second list is optional, for tables that share a width.
std::size_t widest(const std::vector<Row>& a, const std::vector<Row>& b = {}) {
  std::size_t w = 0;
  for (const auto* rows : {&a, &b}) {
    for (const auto& r : *rows) w = std::max(w, platform::utf8::count_scalars(r.left));
  }
  return w;
}

// The options a command's page lists: its own, then the globals, then help (and the
// version flag at the top level).
std::vector<const ArgSpec*> listed_options(const CommandPath& path) {
  std::vector<const ArgSpec*> own;
  // Globals are skipped here and added from the root below. On the top level's page both loops
  // read the same command, and this split keeps a global from being listed twice.
  for (const auto& arg : path.back()->args) {
    if (!arg.positional() && !arg.global) own.push_back(&arg);
  }
  for (const auto& arg : path.front()->args) {
    if (arg.global) own.push_back(&arg);
  }
  return own;
}

}  // namespace

// Uses angle brackets for a positional even when it is optional, unlike option_left.
std::string argument_display(const ArgSpec& arg) {
  if (arg.positional()) return fmt::format("<{}>", arg.value_name);
  return fmt::format("--{}{}", arg.long_name, value_names(arg));
}

std::string usage_line(const CommandPath& path) {
  std::string out = "Usage: ";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out.push_back(' ');
    out += path[i]->name;
  }
  out += " [OPTIONS]";
  const CommandSpec& cmd = *path.back();
  for (const auto& arg : cmd.args) {
    // Required options are spelled out; the optional ones are covered by [OPTIONS].
    if (!arg.positional() && arg.required) out += " " + argument_display(arg);
  }
  for (const auto& arg : cmd.args) {
    if (arg.positional())
      out += fmt::format(fmt::runtime(arg.required ? " <{}>" : " [{}]"), arg.value_name);
  }
  // The top level can run without a subcommand, so its placeholder is optional; a nested group
  // needs one.
  if (cmd.has_subcommands()) out += path.size() == 1 ? " [COMMAND]" : " <COMMAND>";
  return out;
}

// A path of length one is the top level, which alone has a long help text, the -V row and the hint
// about the other help length.
std::string help_page(const CommandPath& path, HelpLength length) {
  const CommandSpec& cmd = *path.back();
  const bool top = path.size() == 1;
  std::string out;
  out += (top && length == HelpLength::Long) ? std::string(cmd.long_help) : std::string(cmd.about);
  out += "\n\n" + usage_line(path) + "\n";

  std::vector<Row> commands;
  commands.reserve(cmd.subcommands.size() + 1);
  for (const auto& sub : cmd.subcommands)
    commands.push_back({std::string(sub.name), std::string(sub.about)});
  // The help command is not part of the tree, as the matcher handles that word itself, so its row
  // is added by hand. The same goes for the -h and -V rows below.
  if (cmd.has_subcommands()) commands.push_back({"help", std::string(kHelpCommandAbout)});

  std::vector<Row> arguments;
  for (const auto& arg : cmd.args) {
    if (arg.positional()) arguments.push_back({option_left(arg), option_help(arg)});
  }
  std::vector<Row> options;
  for (const ArgSpec* arg : listed_options(path))
    options.push_back({option_left(*arg), option_help(*arg)});
  std::string help_about = "Print help";
  if (top)
    help_about +=
        length == HelpLength::Long ? " (see a summary with '-h')" : " (see more with '--help')";
  options.push_back({"-h, --help", help_about});
  if (top) options.push_back({"-V, --version", "Print version"});

  append_rows(out, "Commands", commands, widest(commands));
  // Arguments and options share one width so that their help texts start in the same column; the
  // commands table has its own.
  std::size_t width = widest(arguments, options);
  append_rows(out, "Arguments", arguments, width);
  append_rows(out, "Options", options, width);
  return out;
}

std::string usage_error(std::string_view message, const CommandPath& path) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                     usage_line(path));
}

std::string version_text() {
  return fmt::format("{} {}\n", kProgramName, kVersion);
}

}  // namespace plotvane::cli
