// The command table's products: the parser's tree, the parse into `Cli` and the dispatch.
#include "commands/command_table.h"

namespace plotvane::cli {

// Built on the first call and kept until the program ends. It has to outlive every match, because
// LevelMatch::command points at a CommandSpec inside this tree.
const CommandSpec& command_tree() {
  static const CommandSpec tree = rows::spec_of(command_rows());
  return tree;
}

std::variant<Cli, ParseOutcome> parse_command_line(const std::vector<std::string>& args,
                                                   const EnvLookup& env) {
  auto matched = match_arguments(command_tree(), args, env);
  // Help, version and usage errors end here with their text ready to print, so the record below is
  // built only from a complete match.
  if (auto* outcome = std::get_if<ParseOutcome>(&matched)) return std::move(*outcome);
  // The rows are walked by depth: for "auth login -", levels[0] fills the global fields, levels[1]
  // selects the auth row and levels[2] the login row, whose fields take the "-". Numbers are
  // converted without error checks, so this relies on the matcher having refused malformed ones.
  return rows::record_from(command_rows(), std::get<Matches>(matched));
}

CliResult<void> run_command(const Cli& cli) {
  Context ctx{cli, output_mode(cli.json, cli.raw)};
  // With no subcommand only the top level was matched and cli.command stays empty, so "plotvane
  // plan.jex" ends up here. The Open record is left at its defaults, and a TARGET given at the top
  // level is reachable only through ctx.cli.
  if (!cli.command) return run_open(Open{}, ctx);
  // The arm is picked by variant index, not by name: index 2 runs the third row. Rows and variant
  // alternatives must therefore keep the same order, which the static_assert in spec_of enforces
  // when the tree is compiled.
  return rows::dispatch(command_rows(), *cli.command, ctx);
}

// The text has static storage, so the returned view stays valid for the whole run. Adjacent
// literals join without a separator: a line split over two literals needs its space inside one of
// them, and only "\n" ends a printed line. The exit codes are written out by hand, so a change to
// a constant such as kExitUsage has to be repeated in this text.
std::string_view long_help() {
  // Shown verbatim; no line feed after the last line.
  static constexpr std::string_view text =
      "Plotvane CLI to inspect, search, create, edit, query, render, or update a local or remote "
      "drawing (.jex)\n"
      "\n"
      "SYNOPSIS & QUICK START:\n"
      "  plotvane [TARGET]                     Launch or focus Plotvane desktop app with "
      "file/drawing (code-editor style)\n"
      "  plotvane ls [TARGET]                  List scene elements (or remote drawings if target "
      "omitted)\n"
      "  plotvane cat <TARGET>                 Stream drawing elements as NDJSON (JSON lines) for "
      "grep/jq/awk\n"
      "  plotvane drawing get <TARGET>         Inspect drawing summary, layers, elements count, "
      "and metadata\n"
      "  plotvane drawing create --name NAME  Create a remote drawing; add --out file.jex for an "
      "offline file\n"
      "  plotvane elements list <TARGET>       Filter elements by --type, --layer, or search "
      "query\n"
      "  plotvane elements get <TARGET> <ID>   Inspect specific element geometry and parametric "
      "Python code\n"
      "  plotvane files list <TARGET>          List embedded external CAD/STEP/IFC files\n"
      "  plotvane files extract <TARGET> <ID>  Extract embedded CAD file to local disk\n"
      "  plotvane charter get <TARGET>         View requirements, constraints, and decisions\n"
      "  plotvane charter rename <TARGET> <NAME>  Rename the drawing (charter title)\n"
      "  plotvane issues list <TARGET>         List open/closed issues and review discussion "
      "threads\n"
      "  plotvane diff <FILE_A> <FILE_B>       Compute structural differences between two "
      "drawings\n"
      "  plotvane run-sql <TARGET> [SQL]       Run SQL against local .jex SQLite database "
      "(supports '-' for stdin)\n"
      "  plotvane render <TARGET> -o out.png   Render drawing canvas or model element to image\n"
      "\n"
      "TARGET SPECIFICATION:\n"
      "  Local:  Any file path ending in .jex or existing SQLite file (e.g. ./model.jex, "
      "/path/to/design.jex)\n"
      "  Remote: Any remote drawing UUID or slug when authenticated (e.g. 8e51d91e-..., "
      "my-project)\n"
      "\n"
      "OUTPUT & PIPING ERGONOMICS:\n"
      "  --json  Output structured machine-readable JSON envelopes: { \"success\": true, \"data\": "
      "... }\n"
      "  --raw   Output raw values or unadorned JSON for direct shell piping without envelope\n"
      "  Piping: 'plotvane cat drawing.jex | grep -i motor'\n"
      "          'plotvane run-sql drawing.jex - < query.sql | jq .'\n"
      "          'cat query.sql | plotvane run-sql drawing.jex - --raw'\n"
      "          'plotvane cat drawing.jex | head -n 10'\n"
      "          'plotvane cat drawing.jex | Select-String \"bracket\"' (PowerShell)\n"
      "\n"
      "AUTHENTICATION RESOLUTION:\n"
      "  1. Flag:       --token <TOKEN>\n"
      "  2. Env:        PLOTVANE_TOKEN environment variable\n"
      "  3. Keyring:    Desktop app login session stored in the OS credential store\n"
      "\n"
      "EXIT CODES:\n"
      "  0 - Success\n"
      "  1 - General operational error\n"
      "  2 - Authentication failure or missing bearer token\n"
      "  3 - Not found (drawing, file, element, or revision not found)\n"
      "  4 - Invalid arguments or invalid query syntax\n"
      "  5 - Render / tessellation error";
  return text;
}

}  // namespace plotvane::cli
