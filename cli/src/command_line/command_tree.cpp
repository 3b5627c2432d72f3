#include "command_line/command_tree.h"

namespace plotvane::cli {

const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const auto& sub : subcommands) {
    if (sub.name == word) return &sub;
    for (auto alias : sub.hidden_aliases) {
      if (alias == word) return &sub;
    }
  }
  return nullptr;
}

namespace {

constexpr std::string_view kLocalOrRemote = "Local .jex file path or remote drawing ID";

ArgSpec positional(std::string_view id, std::string_view value_name, bool required, std::string_view help) {
  ArgSpec a;
  a.id = id;
  a.value_name = value_name;
  a.required = required;
  a.help = help;
  return a;
}

ArgSpec flag(std::string_view id, std::string_view long_name, char short_name, std::string_view help) {
  ArgSpec a;
  a.id = id;
  a.long_name = long_name;
  a.short_name = short_name;
  a.kind = ArgKind::Flag;
  a.help = help;
  return a;
}

ArgSpec option(std::string_view id, std::string_view long_name, char short_name, std::string_view value_name,
               bool required, std::string_view help) {
  ArgSpec a;
  a.id = id;
  a.long_name = long_name;
  a.short_name = short_name;
  a.value_name = value_name;
  a.required = required;
  a.help = help;
  return a;
}

ArgSpec with_default(ArgSpec a, std::string_view value) {
  a.default_value = value;
  return a;
}

ArgSpec with_kind(ArgSpec a, ArgKind kind) {
  a.kind = kind;
  return a;
}

ArgSpec with_range(ArgSpec a, std::uint32_t min, std::uint32_t max) {
  a.kind = ArgKind::U32;
  a.min = min;
  a.max = max;
  return a;
}

ArgSpec with_choices(ArgSpec a, std::vector<std::string_view> choices) {
  a.kind = ArgKind::Choice;
  a.choices = std::move(choices);
  return a;
}

ArgSpec with_alias(ArgSpec a, std::string_view alias) {
  a.hidden_aliases.push_back(alias);
  return a;
}

ArgSpec global(ArgSpec a, std::string_view env = {}) {
  a.global = true;
  a.env = env;
  return a;
}

CommandSpec command(std::string_view name, std::string_view about, std::vector<ArgSpec> args = {}) {
  return CommandSpec{name, about, {}, std::move(args), {}};
}

CommandSpec group(std::string_view name, std::string_view about, std::vector<CommandSpec> subcommands) {
  return CommandSpec{name, about, {}, {}, std::move(subcommands)};
}

std::vector<ArgSpec> open_args(std::string_view target_help) {
  return {positional("target", "TARGET", false, target_help),
          flag("view_only", "view-only", 0, "Open in view-only mode"),
          option("element", "element", 0, "ELEMENT", false, "Focus a specific model element by ID")};
}

std::vector<ArgSpec> issue_ref_args() {
  return {positional("target", "TARGET", true, {}), positional("issue_id", "ISSUE_ID", true, {})};
}

CommandSpec build_tree() {
  CommandSpec root;
  root.name = kProgramName;
  root.about =
      "Plotvane CLI to inspect, search, create, edit, query, render, or update a local or remote drawing (.jex)";
  root.args = {
      positional("target", "TARGET", false, "Optional file path or drawing ID to open in the Plotvane desktop app"),
      global(flag("json", "json", 'j', "Output response in JSON format")),
      global(flag("raw", "raw", 'r', "Output raw unformatted value for piping")),
      global(option("token", "token", 0, "TOKEN", false, "Bearer authentication token"), "PLOTVANE_TOKEN"),
      global(with_default(option("api_url", "api-url", 0, "API_URL", false, "Plotvane backend API URL"),
                          PLOTVANE_DEFAULT_API_URL),
             "PLOTVANE_API_URL"),
      global(flag("verbose", "verbose", 'v', "Verbose output")),
  };

  auto issues_update = command("update", "Update an issue title or status", issue_ref_args());
  issues_update.args.push_back(option("title", "title", 0, "TITLE", false, {}));
  issues_update.args.push_back(option("status", "status", 0, "STATUS", false, {}));
  issues_update.args.push_back(option("reason", "reason", 0, "REASON", false, {}));
  auto issues_dismiss = command("dismiss", "Dismiss an issue with a reason", issue_ref_args());
  issues_dismiss.args.push_back(option("reason", "reason", 0, "REASON", true, {}));

  auto cat = command("cat", "Dump drawing elements as JSON lines", {positional("target", "TARGET", true, kLocalOrRemote)});
  cat.hidden_aliases.push_back("dump");

  root.subcommands = {
      command("open", "Open drawing or file in the native Plotvane desktop app",
              open_args("Path to .jex file, directory, or remote drawing ID")),
      group("auth", "Manage authentication session and tokens",
            {command("status", "Check current authentication status and user identity"),
             command("login", "Save bearer token to system keyring",
                     {positional("token", "TOKEN", true, "Bearer token to save")}),
             command("logout", "Clear saved bearer token from system keyring"),
             command("token", "Print the resolved bearer token")}),
      group("desktop", "Inspect desktop application status and control",
            {command("status", "Check if Plotvane desktop app is currently running"),
             command("focus", "Bring the desktop app window to front"),
             command("open", "Open drawing or file in desktop app",
                     open_args("Path to .jex file or remote drawing ID"))}),
      group("drawing", "Inspect drawing metadata and status",
            {command("get", "Get drawing summary for a local file or remote drawing",
                     {positional("target", "TARGET", true, kLocalOrRemote)}),
             command("list", "List remote drawings accessible to current user"),
             command("create", "Create a remote drawing, or a local .jex file with --out",
                     {option("name", "name", 0, "NAME", true, {}),
                      option("description", "description", 0, "DESCRIPTION", false, {}),
                      option("organization", "organization", 0, "ORGANIZATION", false, {}),
                      option("out", "out", 'o', "OUT", false, "Create a local .jex file at this path")})}),
      group("elements", "List and inspect scene elements",
            {command("list", "List elements in a local file or remote drawing",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      with_alias(option("element_type", "element-type", 0, "ELEMENT_TYPE", false,
                                        "Filter by element type (e.g. model, text, rectangle, line)"),
                                 "type"),
                      option("layer", "layer", 0, "LAYER", false, "Filter by layer ID"),
                      option("search", "search", 0, "SEARCH", false, "Search text in label or description")}),
             command("get", "Get element details",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      positional("element_id", "ELEMENT_ID", true, "Element ID")})}),
      group("files", "Manage and extract external files",
            {command("list", "List external files connected to drawing",
                     {positional("target", "TARGET", true, kLocalOrRemote)}),
             command("extract", "Extract external file content to disk",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      positional("file_id", "FILE_ID", true, "External file ID"),
                      option("out", "out", 'o', "OUT", true, "Output file destination path")})}),
      group("charter", "View the charter or rename the drawing",
            {command("get", "Get charter summary (requirements, constraints, decisions)",
                     {positional("target", "TARGET", true, kLocalOrRemote)}),
             command("rename", "Rename the drawing by changing its charter title",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      positional("new_name", "NEW_NAME", true, "New drawing name")})}),
      group("issues", "List and create drawing issues",
            {command("list", "List issues on drawing",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      option("status", "status", 0, "STATUS", false, "Filter by status (open, closed, dismissed)")}),
             command("create", "Create a new issue on a local or remote drawing",
                     {positional("target", "TARGET", true, kLocalOrRemote),
                      option("title", "title", 0, "TITLE", true, "Issue title"),
                      option("content", "content", 0, "CONTENT", false, "Issue initial comment / content")}),
             issues_update,
             command("close", "Close an issue", issue_ref_args()),
             command("reopen", "Reopen an issue", issue_ref_args()),
             issues_dismiss}),
      command("diff", "Compare two drawings and output structural difference",
              {positional("file_a", "FILE_A", true, "First local .jex path or remote drawing ID"),
               positional("file_b", "FILE_B", true, "Second local .jex path or remote drawing ID")}),
      cat,
      command("ls", "List elements or remote drawings (UNIX style)",
              {positional("target", "TARGET", false, "Optional local .jex file path; lists remote drawings if omitted"),
               with_alias(option("element_type", "element-type", 0, "ELEMENT_TYPE", false, "Filter by element type"),
                          "type")}),
      command("ps", "Check if native desktop app is running"),
      command("run-sql",
              "Execute SQL queries against drawing (read-only by default, or --mutate for writes; supports stdin)",
              {positional("target", "TARGET", true, kLocalOrRemote),
               positional("query", "QUERY", false, "SQL query to execute (or '-' / omit to read from stdin)"),
               flag("server", "server", 0, "Run SQL for a remote drawing on the Plotvane cloud"),
               flag("mutate", "mutate", 0, "Execute query in mutate (read-write) mode")}),
      command("run-python", "Execute Python code in drawing context (supports stdin)",
              {flag("server", "server", 0, "Run Python for a remote drawing on the Plotvane cloud"),
               positional("target", "TARGET", true, kLocalOrRemote),
               positional("code", "CODE", false, "Python code to execute (or '-' to read from stdin)"),
               option("file", "file", 0, "FILE", false, "Path to Python script file to execute"),
               with_default(with_choices(option("model_output_kind", "model-output-kind", 0, "MODEL_OUTPUT_KIND", false,
                                                "Model output: none, parametric, ifc, dxf; model_bytes/thumbnail "
                                                "alias parametric"),
                                         {"none", "parametric", "ifc", "dxf", "model_bytes", "thumbnail"}),
                            "none")}),
      command("update-drawing", "Submit an incremental JSON patch to a remote drawing",
              {positional("target", "TARGET", true, "Remote drawing ID"),
               positional("patch", "PATCH", true, "Path to a JSON patch, or '-' for stdin"),
               flag("no_wait", "no-wait", 0, "Return the job ID without waiting")}),
      command("check-job", "Check a remote sandbox job by ID",
              {positional("job_id", "JOB_ID", true, {}),
               with_default(with_range(option("wait_ms", "wait-ms", 0, "WAIT_MS", false, {}), 0, 15000), "0")}),
      command("render", "Render drawing or model element to image or vector file",
              {positional("target", "TARGET", true, kLocalOrRemote),
               option("out", "out", 'o', "OUT", true, "Output destination file path"),
               with_default(option("format", "format", 0, "FORMAT", false, "Render format (png, webp, jpeg, svg, pdf)"),
                            "png"),
               with_range(option("width", "width", 0, "WIDTH", false, "Target width in pixels"), 1, 8192),
               with_range(option("height", "height", 0, "HEIGHT", false, "Target height in pixels"), 1, 8192),
               option("background", "background", 0, "BACKGROUND", false,
                      "Background color (e.g. #ffffff or transparent)"),
               option("element", "element", 0, "ELEMENT", false, "Render a specific model element by ID"),
               with_kind(option("viewport", "viewport", 0, "X Y WIDTH HEIGHT", false,
                                "Canvas viewport in drawing coordinates, independent of output pixel dimensions"),
                         ArgKind::F64x4),
               with_choices(option("view", "view", 0, "VIEW", false, "Model camera preset (requires --element)"),
                            {"iso", "top", "bottom", "front", "rear", "left", "right"}),
               option("view_config", "view-config", 0, "VIEW_CONFIG", false,
                      "JSON file with model camera, display, material, clipping, or explode options")}),
      command("export", "Export drawing or model asset in various CAD and document formats",
              {positional("target", "TARGET", true, kLocalOrRemote),
               option("format", "format", 'f', "FORMAT", true,
                      "Export format (png, webp, svg, pdf, dxf, step, stl, ifc, python)"),
               with_default(option("target_kind", "target-kind", 0, "TARGET_KIND", false,
                                   "Export target kind (drawing, active-3d-model, element)"),
                            "drawing"),
               option("out", "out", 'o', "OUT", false, "Output destination file path"),
               option("element", "element", 0, "ELEMENT", false, "Specific element ID to export"),
               with_kind(option("tolerance", "tolerance", 0, "TOLERANCE", false,
                                "STL linear deflection setting (larger produces fewer triangles)"),
                         ArgKind::F64),
               with_kind(option("angular_tolerance", "angular-tolerance", 0, "ANGULAR_TOLERANCE", false,
                                "STL angular deflection tolerance in radians (larger produces fewer triangles)"),
                         ArgKind::F64)}),
  };
  return root;
}

}  // namespace

const CommandSpec& command_tree() {
  static const CommandSpec tree = build_tree();
  return tree;
}

std::string_view long_help() {
  // Shown verbatim; no line feed after the last line.
  static constexpr std::string_view text =
    "Plotvane CLI to inspect, search, create, edit, query, render, or update a local or remote drawing (.jex)\n"
    "\n"
    "SYNOPSIS & QUICK START:\n"
    "  plotvane [TARGET]                     Launch or focus Plotvane desktop app with file/drawing (code-editor style)\n"
    "  plotvane ls [TARGET]                  List scene elements (or remote drawings if target omitted)\n"
    "  plotvane cat <TARGET>                 Stream drawing elements as NDJSON (JSON lines) for grep/jq/awk\n"
    "  plotvane drawing get <TARGET>         Inspect drawing summary, layers, elements count, and metadata\n"
    "  plotvane drawing create --name NAME  Create a remote drawing; add --out file.jex for an offline file\n"
    "  plotvane elements list <TARGET>       Filter elements by --type, --layer, or search query\n"
    "  plotvane elements get <TARGET> <ID>   Inspect specific element geometry and parametric Python code\n"
    "  plotvane files list <TARGET>          List embedded external CAD/STEP/IFC files\n"
    "  plotvane files extract <TARGET> <ID>  Extract embedded CAD file to local disk\n"
    "  plotvane charter get <TARGET>         View requirements, constraints, and decisions\n"
    "  plotvane charter rename <TARGET> <NAME>  Rename the drawing (charter title)\n"
    "  plotvane issues list <TARGET>         List open/closed issues and review discussion threads\n"
    "  plotvane diff <FILE_A> <FILE_B>       Compute structural differences between two drawings\n"
    "  plotvane run-sql <TARGET> [SQL]       Run SQL against local .jex SQLite database (supports '-' for stdin)\n"
    "  plotvane render <TARGET> -o out.png   Render drawing canvas or model element to image\n"
    "\n"
    "TARGET SPECIFICATION:\n"
    "  Local:  Any file path ending in .jex or existing SQLite file (e.g. ./model.jex, /path/to/design.jex)\n"
    "  Remote: Any remote drawing UUID or slug when authenticated (e.g. 8e51d91e-..., my-project)\n"
    "\n"
    "OUTPUT & PIPING ERGONOMICS:\n"
    "  --json  Output structured machine-readable JSON envelopes: { \"success\": true, \"data\": ... }\n"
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
