// The command table: every command of plotvane-cli, declared once. A command is its
// record (the typed arguments its arm receives), its arm's declaration, and its row in
// `command_rows` (name, about text, aliases, each argument bound to a record member with
// its value name, help, default, range, choices and environment fallback, and the arm).
// The parser's tree, the help pages, the conversion of the command line into `Cli` and
// the dispatch in `run_command` all come from these rows.
//
// Adding a command: its record and arm declaration here, its row below (at its place in
// the help's order, and its record in `Commands` or its group's variant at the same
// place), and its arm in commands/<command>_command.cpp; its help pages then join the pinned
// ones in tests/golden/help_every_path.txt. An arm does the command's work, prints
// its result through a printer and returns; on failure it returns the CliError unchanged
// and prints nothing (the entry reports it once).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_line/parse.h"
#include "command_line/typed_rows.h"
#include "errors/cli_error.h"
#include "output/output_mode.h"

namespace plotvane::cli {

// Declared ahead because Context holds only a reference to it. The full definition has to come
// after the records, since its command member contains Commands, and a std::variant needs each of
// its alternatives complete.
struct Cli;

// What an arm takes from the process besides its own arguments.
struct Context {
  // Borrowed, not copied, so a Context must not outlive the Cli it was made from; const keeps an
  // arm from changing the options.
  const Cli& cli;     // global options: token, api_url
  // Arms hand this to their printers instead of reading cli.json and cli.raw themselves, so the
  // choice of form is made in one place.
  OutputMode output;  // from --json / --raw
};

// open, and desktop open; without their own TARGET both use the top-level one.
struct Open {
  // nullopt means that the command got no TARGET of its own, a state an empty string could not
  // express; it is what lets the top-level one step in.
  std::optional<std::string> target;
  bool view_only = false;
  // Independent of target: the row accepts --element with or without a TARGET, so the arm can meet
  // either one alone.
  std::optional<std::string> element;
};
// Does the work of desktop open too, through run_desktop_open, so a change in behaviour here shows
// in both commands.
CliResult<void> run_open(const Open& args, Context& ctx);
// A second arm for the same record. The row picks the arm, so this one can pass its arguments on
// to run_open without converting them.
CliResult<void> run_desktop_open(const Open& args, Context& ctx);

// auth
struct AuthStatusArgs {};
CliResult<void> run_auth_status(const AuthStatusArgs& args, Context& ctx);
struct AuthLoginArgs {
  // The token to store, not to be confused with Cli::token, which comes from --token or the
  // environment. A plain string has no absent state, so the arm cannot tell a missing TOKEN from
  // an empty one; presence must be settled before it runs.
  std::string token;
};
CliResult<void> run_auth_login(const AuthLoginArgs& args, Context& ctx);
// Empty like AuthStatusArgs and AuthTokenArgs, but it must stay a type of its own: the alternative
// held by AuthCommand is the only thing that tells logout from status.
struct AuthLogoutArgs {};
CliResult<void> run_auth_logout(const AuthLogoutArgs& args, Context& ctx);
struct AuthTokenArgs {};
CliResult<void> run_auth_token(const AuthTokenArgs& args, Context& ctx);
using AuthCommand = std::variant<AuthStatusArgs, AuthLoginArgs, AuthLogoutArgs, AuthTokenArgs>;
// Wraps the variant so that the group's row has a member to bind and Commands has a single
// alternative for the group. A default-constructed AuthArgs already holds AuthStatusArgs, the
// first alternative, so it cannot express that no subcommand was given.
struct AuthArgs {
  AuthCommand command;
};

// desktop
struct DesktopStatusArgs {};
CliResult<void> run_desktop_status(const DesktopStatusArgs& args, Context& ctx);
struct DesktopFocusArgs {};
CliResult<void> run_desktop_focus(const DesktopFocusArgs& args, Context& ctx);
using DesktopCommand = std::variant<DesktopStatusArgs, DesktopFocusArgs, Open>;
// Open is at index 2 here and at index 0 in Commands, so the record type alone does not say which
// command was typed; the enclosing DesktopArgs does. The alternatives keep the row order status,
// focus, open.
struct DesktopArgs {
  DesktopCommand command;
};

// drawing
struct DrawingGetArgs {
  // Kept as typed. The arm asks is_local_target whether it is a file or a remote drawing, so the
  // record carries no sign of which it is.
  std::string target;
};
CliResult<void> run_drawing_get(const DrawingGetArgs& args, Context& ctx);
// Has no TARGET because listing concerns the remote drawings of the current user; the arm goes
// straight to the remote side without a local branch.
struct DrawingListArgs {};
CliResult<void> run_drawing_list(const DrawingListArgs& args, Context& ctx);
struct DrawingCreateArgs {
  // Bound to --name rather than to a positional, and passed on by the local and the remote form
  // alike.
  std::string name;
  std::optional<std::string> description;
  // Meaningful for a remote drawing only: together with out, the arm returns an error before it
  // creates anything.
  std::optional<std::string> organization;
  // Chooses the kind of drawing, not just a place for output: a path creates a local .jex file
  // there, nullopt creates a remote drawing.
  std::optional<std::string> out;
};
CliResult<void> run_drawing_create(const DrawingCreateArgs& args, Context& ctx);
using DrawingCommand = std::variant<DrawingGetArgs, DrawingListArgs, DrawingCreateArgs>;
// The alternatives follow the group's rows: get at index 0, list at 1, create at 2. A new
// subcommand takes the same place in both.
struct DrawingArgs {
  DrawingCommand command;
};

// elements
struct ElementsListArgs {
  std::string target;
  // Filled by --element-type or by its alias --type. The row declares no choices, so the text
  // arrives unchecked, and the types named in the help are examples.
  std::optional<std::string> element_type;
  // Like the other two filters, nullopt when not given. For a local file the three are passed to
  // the query as they are, so the arm itself filters nothing.
  std::optional<std::string> layer;
  std::optional<std::string> search;
};
CliResult<void> run_elements_list(const ElementsListArgs& args, Context& ctx);
struct ElementsGetArgs {
  std::string target;
  // Looked up within target, so the two strings only make sense together; for a local file a
  // failed lookup becomes the arm's error.
  std::string element_id;
};
CliResult<void> run_elements_get(const ElementsGetArgs& args, Context& ctx);
using ElementsCommand = std::variant<ElementsListArgs, ElementsGetArgs>;
// Both alternatives start with a target string but remain separate types, because a row binds
// pointers to the members of one particular record.
struct ElementsArgs {
  ElementsCommand command;
};

// files
struct FilesListArgs {
  std::string target;
};
CliResult<void> run_files_list(const FilesListArgs& args, Context& ctx);
struct FilesExtractArgs {
  std::string target;
  std::string file_id;
  // A plain string, unlike the optional out of drawing create and export: the extracted content
  // needs a destination, and this record cannot express that there is none.
  std::string out;
};
CliResult<void> run_files_extract(const FilesExtractArgs& args, Context& ctx);
using FilesCommand = std::variant<FilesListArgs, FilesExtractArgs>;
struct FilesArgs {
  FilesCommand command;
};

// charter
struct CharterGetArgs {
  std::string target;
};
CliResult<void> run_charter_get(const CharterGetArgs& args, Context& ctx);
// Renaming works by changing the charter title, which is why the command sits in this group and
// not under drawing.
struct CharterRenameArgs {
  std::string target;
  // The second positional of its row. Swapping the two rows would still compile, as both members
  // are strings, but would put the name into target.
  std::string new_name;
};
CliResult<void> run_charter_rename(const CharterRenameArgs& args, Context& ctx);
using CharterCommand = std::variant<CharterGetArgs, CharterRenameArgs>;
struct CharterArgs {
  CharterCommand command;
};

// issues
struct IssuesListArgs {
  std::string target;
  // The row names open, closed and dismissed in its help but declares no choices, so the arm
  // receives whatever text was typed.
  std::optional<std::string> status;
};
CliResult<void> run_issues_list(const IssuesListArgs& args, Context& ctx);
struct IssuesCreateArgs {
  std::string target;
  std::string title;
  // Optional where title is not: an issue can be created from its title alone, and nullopt keeps
  // that apart from a comment given as empty text.
  std::optional<std::string> content;
};
CliResult<void> run_issues_create(const IssuesCreateArgs& args, Context& ctx);
// The record can hold any mix of title, status and reason, including none of them, since the row
// does not tie them to each other. An absent member is nullopt, which is not the same as a request
// to set an empty value.
struct IssuesUpdateArgs {
  std::string target;
  std::string issue_id;
  std::optional<std::string> title;
  std::optional<std::string> status;
  // Optional here, whereas IssuesDismissArgs holds its reason as a plain string because dismissing
  // is defined as needing one.
  std::optional<std::string> reason;
};
CliResult<void> run_issues_update(const IssuesUpdateArgs& args, Context& ctx);
// Has the same members as IssuesReopenArgs. The two stay separate types so that the variant and
// the rows can tell closing from reopening.
struct IssuesCloseArgs {
  std::string target;
  std::string issue_id;
};
CliResult<void> run_issues_close(const IssuesCloseArgs& args, Context& ctx);
struct IssuesReopenArgs {
  std::string target;
  std::string issue_id;
};
CliResult<void> run_issues_reopen(const IssuesReopenArgs& args, Context& ctx);
struct IssuesDismissArgs {
  std::string target;
  std::string issue_id;
  // Given as --reason, not as a third positional, so it can stand before or after TARGET and
  // ISSUE_ID on the command line.
  std::string reason;
};
CliResult<void> run_issues_dismiss(const IssuesDismissArgs& args, Context& ctx);
using IssuesCommand = std::variant<IssuesListArgs, IssuesCreateArgs, IssuesUpdateArgs,
                                   IssuesCloseArgs, IssuesReopenArgs, IssuesDismissArgs>;
// Six alternatives in the order of six rows: close is at index 3 and reopen at 4 in both lists. As
// their records look alike, a swap on one side would be easy to overlook.
struct IssuesArgs {
  IssuesCommand command;
};

// Each side may be a local path or a remote ID, independently of the other. The arm copies both
// texts into the finished diff, so they also serve as the names shown in the output.
struct DiffArgs {
  std::string file_a;
  std::string file_b;
};
CliResult<void> run_diff(const DiffArgs& args, Context& ctx);

// The row also answers to dump, an alias of the same command, so there is neither a second record
// nor a second arm for it.
struct CatArgs {
  std::string target;
};
CliResult<void> run_cat(const CatArgs& args, Context& ctx);

struct LsArgs {
  // nullopt changes what is listed: with a TARGET the command lists elements, without one it lists
  // the remote drawings.
  std::optional<std::string> target;
  std::optional<std::string> element_type;
};
CliResult<void> run_ls(const LsArgs& args, Context& ctx);

// Carries nothing, like DesktopStatusArgs, but is its own type because ps is a top-level
// alternative of Commands with its own arm.
struct PsArgs {};
CliResult<void> run_ps(const PsArgs& args, Context& ctx);

// The members stand in a different order from the row, which lists TARGET, QUERY, --server and
// --mutate. That is harmless because the row binds by member pointer; what matters is that TARGET
// comes before QUERY in the row.
struct RunSqlArgs {
  bool server = false;
  std::string target;
  std::optional<std::string> query;  // "-" or absent: standard input
  // Read-only is the default, so writing takes an explicit --mutate; keep the initialiser false,
  // or a record built without the parser would ask for write access.
  bool mutate = false;
};
CliResult<void> run_run_sql(const RunSqlArgs& args, Context& ctx);

// The row does not make code and file exclude each other, so a record may hold both, one or
// neither, and it is left to the arm to choose the source.
struct RunPythonArgs {
  bool server = false;
  std::string target;
  std::optional<std::string> code;  // "-": standard input
  // The path of a script, not its text; code is the member that holds Python itself.
  std::optional<std::string> file;
  // One of none, parametric, ifc, dxf, model_bytes, thumbnail (checked by the parser).
  std::string model_output_kind = "none";
};
CliResult<void> run_run_python(const RunPythonArgs& args, Context& ctx);

// Its target has no local form: the row's help offers a remote drawing ID only, unlike the
// commands that use the shared local-or-remote text.
struct UpdateDrawing {
  std::string target;
  std::string patch;  // a file path, or "-" for standard input
  // Named after the flag, so true means that the command returns the job ID at once, and false,
  // the default, that it waits.
  bool no_wait = false;
};
CliResult<void> run_update_drawing(const UpdateDrawing& args, Context& ctx);

struct CheckJob {
  std::string job_id;
  // The parser checks the range, so 15000 passes and 15001 does not. The 0 here repeats the row's
  // default of \"0\"; change both together, or a record built in code will differ from a parsed
  // one.
  std::uint32_t wait_ms = 0;  // 0..=15000
};
CliResult<void> run_check_job(const CheckJob& args, Context& ctx);

struct RenderCliArgs {
  std::string target;
  std::string out;
  // The default is written twice, here and as text in the row, and the two must agree. The
  // accepted formats appear only in the help, so the parser lets other words through.
  std::string format = "png";
  // nullopt leaves the width unstated. A value has passed the row's range, so the arm never gets 0
  // from the command line, nor 8193.
  std::optional<std::uint32_t> width;   // 1..=8192
  // Ranged separately from width and optional on its own, so one of the two can be set without the
  // other.
  std::optional<std::uint32_t> height;  // 1..=8192
  std::optional<std::string> background;
  std::optional<std::string> element;
  // One option filling four numbers in a fixed order: 10 20 300 200 puts x at index 0, y at 1, the
  // width 300 at 2 and the height 200 at 3. These are drawing coordinates, so they neither replace
  // nor limit the pixel sizes above.
  std::optional<std::array<double, 4>> viewport;  // X Y WIDTH HEIGHT
  // The parser restricts the word to the row's choices. That the preset needs --element is stated
  // in the help and not declared in the row, so the record can hold a view without an element.
  std::optional<std::string> view;                // iso, top, bottom, front, rear, left, right
  // The path of a JSON file, not the JSON itself.
  std::optional<std::string> view_config;
};
CliResult<void> run_render(const RenderCliArgs& args, Context& ctx);

struct ExportCliArgs {
  std::string target;
  // Has no default, in contrast to the format of render. The arm uses it to check the mesh options
  // and, for a local file, to choose between model export and rendering.
  std::string format;
  // Must match the row's default of \"drawing\". The row gives the kinds in its help without
  // declaring them as choices.
  std::string target_kind = "drawing";
  // Optional because a remote export can print the service's answer instead of saving a file; for
  // a local target the arm runs a check of its own on it.
  std::optional<std::string> out;
  std::optional<std::string> element;
  // Checked together with angular_tolerance and the format before any other work, so nullopt has
  // to survive up to that check as the sign that the user set nothing.
  std::optional<double> tolerance;
  std::optional<double> angular_tolerance;
};
CliResult<void> run_export(const ExportCliArgs& args, Context& ctx);

// In the order of the rows.
using Commands =
    std::variant<Open, AuthArgs, DesktopArgs, DrawingArgs, ElementsArgs, FilesArgs, CharterArgs,
                 IssuesArgs, DiffArgs, CatArgs, LsArgs, PsArgs, RunSqlArgs, RunPythonArgs,
                 UpdateDrawing, CheckJob, RenderCliArgs, ExportCliArgs>;

// The parsed command line: the global options and the top-level TARGET, then the command.
struct Cli {
  // Separate from Open::target: a bare path on the command line lands here and leaves command
  // empty, while a path after open belongs to that command's record.
  std::optional<std::string> target;  // the top-level TARGET
  // Independent of raw, so both can be true at once; arms see only the OutputMode made from the
  // two.
  bool json = false;
  bool raw = false;
  std::optional<std::string> token;  // --token, else PLOTVANE_TOKEN
  // Not optional, unlike token, because the row's built-in default supplies a value when neither
  // the option nor the variable does.
  std::string api_url;               // --api-url, else PLOTVANE_API_URL, else the build's default
  bool verbose = false;              // accepted; no command reads it
  // nullopt is a valid command line, not an error: it means that no command was named, and
  // run_command then opens the top-level TARGET.
  std::optional<Commands> command;
};

// The parser's tree, built once from the rows.
const CommandSpec& command_tree();

// The top-level long help (shown by --help in place of the about text).
std::string_view long_help();

// Parses `args` (without the program name). PLOTVANE_TOKEN and PLOTVANE_API_URL come
// through `env`; an empty or non-UTF-8 value counts as unset.
std::variant<Cli, ParseOutcome> parse_command_line(const std::vector<std::string>& args,
                                                   const EnvLookup& env = process_env);

// Runs the one command of `cli` (no command: open the top-level TARGET in the desktop
// application). Returns the arm's failure unchanged.
CliResult<void> run_command(const Cli& cli);

// The rows, in the order of the help pages. A template so that only the table's own
// file (command_table.cpp) builds them; it is called nowhere else.
template <class Ctx = Context>
const auto& command_rows() {
  using namespace rows;
  // Views a string literal, which lives as long as the program, so the static table below can keep
  // the view after this function returns.
  constexpr std::string_view kLocalOrRemote = "Local .jex file path or remote drawing ID";
  // Builds the arguments shared by open and desktop open. Only the help of TARGET differs, as the
  // top-level command also mentions a directory, so a new member of Open is bound once here for
  // both rows. Each call returns a new vector.
  auto open_fields = [](std::string_view target_help) {
    return std::vector<Field<Open>>{
        positional<&Open::target>("TARGET", target_help),
        flag<&Open::view_only>("view-only", 0, "Open in view-only mode"),
        option<&Open::element>("element", 0, "ELEMENT", "Focus a specific model element by ID")};
  };
  // Built on the first call and shared afterwards; the language makes this initialisation
  // thread-safe. The rows must follow the variants: auth is the second row and AuthArgs has index
  // 1 in Commands, export is the eighteenth and ExportCliArgs has index 17, and each group repeats
  // this with its own variant. Positionals stand in the order the user types them, while options
  // are bound by member pointer and do not depend on member order. A default is given as text,
  // even for a number, as with \"0\" for --wait-ms.
  static const auto table = root<&Cli::command>(
      "Plotvane CLI to inspect, search, create, edit, query, render, or update a local or remote "
      "drawing (.jex)",
      long_help(),
      {positional<&Cli::target>(
           "TARGET", "Optional file path or drawing ID to open in the Plotvane desktop app"),
       flag<&Cli::json>("json", 'j', "Output response in JSON format").global(),
       flag<&Cli::raw>("raw", 'r', "Output raw unformatted value for piping").global(),
       option<&Cli::token>("token", 0, "TOKEN", "Bearer authentication token")
           .global("PLOTVANE_TOKEN"),
       option<&Cli::api_url>("api-url", 0, "API_URL", "Plotvane backend API URL")
           .with_default(PLOTVANE_DEFAULT_API_URL)
           .global("PLOTVANE_API_URL"),
       flag<&Cli::verbose>("verbose", 'v', "Verbose output").global()},
      command("open", "Open drawing or file in the native Plotvane desktop app", run_open,
              open_fields("Path to .jex file, directory, or remote drawing ID")),
      group<&AuthArgs::command>(
          "auth", "Manage authentication session and tokens",
          command("status", "Check current authentication status and user identity",
                  run_auth_status),
          command("login", "Save bearer token to system keyring", run_auth_login,
                  positional<&AuthLoginArgs::token>("TOKEN", "Bearer token to save")),
          command("logout", "Clear saved bearer token from system keyring", run_auth_logout),
          command("token", "Print the resolved bearer token", run_auth_token)),
      group<&DesktopArgs::command>(
          "desktop", "Inspect desktop application status and control",
          command("status", "Check if Plotvane desktop app is currently running",
                  run_desktop_status),
          command("focus", "Bring the desktop app window to front", run_desktop_focus),
          command("open", "Open drawing or file in desktop app", run_desktop_open,
                  open_fields("Path to .jex file or remote drawing ID"))),
      group<&DrawingArgs::command>(
          "drawing", "Inspect drawing metadata and status",
          command("get", "Get drawing summary for a local file or remote drawing", run_drawing_get,
                  positional<&DrawingGetArgs::target>("TARGET", kLocalOrRemote)),
          command("list", "List remote drawings accessible to current user", run_drawing_list),
          command("create", "Create a remote drawing, or a local .jex file with --out",
                  run_drawing_create, option<&DrawingCreateArgs::name>("name", 0, "NAME"),
                  option<&DrawingCreateArgs::description>("description", 0, "DESCRIPTION"),
                  option<&DrawingCreateArgs::organization>("organization", 0, "ORGANIZATION"),
                  option<&DrawingCreateArgs::out>("out", 'o', "OUT",
                                                  "Create a local .jex file at this path"))),
      group<&ElementsArgs::command>(
          "elements", "List and inspect scene elements",
          command("list", "List elements in a local file or remote drawing", run_elements_list,
                  positional<&ElementsListArgs::target>("TARGET", kLocalOrRemote),
                  option<&ElementsListArgs::element_type>(
                      "element-type", 0, "ELEMENT_TYPE",
                      "Filter by element type (e.g. model, text, rectangle, line)")
                      .alias("type"),
                  option<&ElementsListArgs::layer>("layer", 0, "LAYER", "Filter by layer ID"),
                  option<&ElementsListArgs::search>("search", 0, "SEARCH",
                                                    "Search text in label or description")),
          command("get", "Get element details", run_elements_get,
                  positional<&ElementsGetArgs::target>("TARGET", kLocalOrRemote),
                  positional<&ElementsGetArgs::element_id>("ELEMENT_ID", "Element ID"))),
      group<&FilesArgs::command>(
          "files", "Manage and extract external files",
          command("list", "List external files connected to drawing", run_files_list,
                  positional<&FilesListArgs::target>("TARGET", kLocalOrRemote)),
          command(
              "extract", "Extract external file content to disk", run_files_extract,
              positional<&FilesExtractArgs::target>("TARGET", kLocalOrRemote),
              positional<&FilesExtractArgs::file_id>("FILE_ID", "External file ID"),
              option<&FilesExtractArgs::out>("out", 'o', "OUT", "Output file destination path"))),
      group<&CharterArgs::command>(
          "charter", "View the charter or rename the drawing",
          command("get", "Get charter summary (requirements, constraints, decisions)",
                  run_charter_get, positional<&CharterGetArgs::target>("TARGET", kLocalOrRemote)),
          command("rename", "Rename the drawing by changing its charter title", run_charter_rename,
                  positional<&CharterRenameArgs::target>("TARGET", kLocalOrRemote),
                  positional<&CharterRenameArgs::new_name>("NEW_NAME", "New drawing name"))),
      group<&IssuesArgs::command>(
          "issues", "List and create drawing issues",
          command("list", "List issues on drawing", run_issues_list,
                  positional<&IssuesListArgs::target>("TARGET", kLocalOrRemote),
                  option<&IssuesListArgs::status>("status", 0, "STATUS",
                                                  "Filter by status (open, closed, dismissed)")),
          command("create", "Create a new issue on a local or remote drawing", run_issues_create,
                  positional<&IssuesCreateArgs::target>("TARGET", kLocalOrRemote),
                  option<&IssuesCreateArgs::title>("title", 0, "TITLE", "Issue title"),
                  option<&IssuesCreateArgs::content>("content", 0, "CONTENT",
                                                     "Issue initial comment / content")),
          command("update", "Update an issue title or status", run_issues_update,
                  positional<&IssuesUpdateArgs::target>("TARGET"),
                  positional<&IssuesUpdateArgs::issue_id>("ISSUE_ID"),
                  option<&IssuesUpdateArgs::title>("title", 0, "TITLE"),
                  option<&IssuesUpdateArgs::status>("status", 0, "STATUS"),
                  option<&IssuesUpdateArgs::reason>("reason", 0, "REASON")),
          command("close", "Close an issue", run_issues_close,
                  positional<&IssuesCloseArgs::target>("TARGET"),
                  positional<&IssuesCloseArgs::issue_id>("ISSUE_ID")),
          command("reopen", "Reopen an issue", run_issues_reopen,
                  positional<&IssuesReopenArgs::target>("TARGET"),
                  positional<&IssuesReopenArgs::issue_id>("ISSUE_ID")),
          command("dismiss", "Dismiss an issue with a reason", run_issues_dismiss,
                  positional<&IssuesDismissArgs::target>("TARGET"),
                  positional<&IssuesDismissArgs::issue_id>("ISSUE_ID"),
                  option<&IssuesDismissArgs::reason>("reason", 0, "REASON"))),
      command(
          "diff", "Compare two drawings and output structural difference", run_diff,
          positional<&DiffArgs::file_a>("FILE_A", "First local .jex path or remote drawing ID"),
          positional<&DiffArgs::file_b>("FILE_B", "Second local .jex path or remote drawing ID")),
      command("cat", "Dump drawing elements as JSON lines", run_cat,
              positional<&CatArgs::target>("TARGET", kLocalOrRemote))
          .alias("dump"),
      command(
          "ls", "List elements or remote drawings (UNIX style)", run_ls,
          positional<&LsArgs::target>(
              "TARGET", "Optional local .jex file path; lists remote drawings if omitted"),
          option<&LsArgs::element_type>("element-type", 0, "ELEMENT_TYPE", "Filter by element type")
              .alias("type")),
      command("ps", "Check if native desktop app is running", run_ps),
      command("run-sql",
              "Execute SQL queries against drawing (read-only by default, or --mutate for writes; "
              "supports stdin)",
              run_run_sql, positional<&RunSqlArgs::target>("TARGET", kLocalOrRemote),
              positional<&RunSqlArgs::query>(
                  "QUERY", "SQL query to execute (or '-' / omit to read from stdin)"),
              flag<&RunSqlArgs::server>("server", 0,
                                        "Run SQL for a remote drawing on the Plotvane cloud"),
              flag<&RunSqlArgs::mutate>("mutate", 0, "Execute query in mutate (read-write) mode")),
      command(
          "run-python", "Execute Python code in drawing context (supports stdin)", run_run_python,
          flag<&RunPythonArgs::server>("server", 0,
                                       "Run Python for a remote drawing on the Plotvane cloud"),
          positional<&RunPythonArgs::target>("TARGET", kLocalOrRemote),
          positional<&RunPythonArgs::code>("CODE",
                                           "Python code to execute (or '-' to read from stdin)"),
          option<&RunPythonArgs::file>("file", 0, "FILE", "Path to Python script file to execute"),
          option<&RunPythonArgs::model_output_kind>(
              "model-output-kind", 0, "MODEL_OUTPUT_KIND",
              "Model output: none, parametric, ifc, dxf; model_bytes/thumbnail alias parametric")
              .choices({"none", "parametric", "ifc", "dxf", "model_bytes", "thumbnail"})
              .with_default("none")),
      command("update-drawing", "Submit an incremental JSON patch to a remote drawing",
              run_update_drawing, positional<&UpdateDrawing::target>("TARGET", "Remote drawing ID"),
              positional<&UpdateDrawing::patch>("PATCH", "Path to a JSON patch, or '-' for stdin"),
              flag<&UpdateDrawing::no_wait>("no-wait", 0, "Return the job ID without waiting")),
      command(
          "check-job", "Check a remote sandbox job by ID", run_check_job,
          positional<&CheckJob::job_id>("JOB_ID"),
          option<&CheckJob::wait_ms>("wait-ms", 0, "WAIT_MS").range(0, 15000).with_default("0")),
      command("render", "Render drawing or model element to image or vector file", run_render,
              positional<&RenderCliArgs::target>("TARGET", kLocalOrRemote),
              option<&RenderCliArgs::out>("out", 'o', "OUT", "Output destination file path"),
              option<&RenderCliArgs::format>("format", 0, "FORMAT",
                                             "Render format (png, webp, jpeg, svg, pdf)")
                  .with_default("png"),
              option<&RenderCliArgs::width>("width", 0, "WIDTH", "Target width in pixels")
                  .range(1, 8192),
              option<&RenderCliArgs::height>("height", 0, "HEIGHT", "Target height in pixels")
                  .range(1, 8192),
              option<&RenderCliArgs::background>("background", 0, "BACKGROUND",
                                                 "Background color (e.g. #ffffff or transparent)"),
              option<&RenderCliArgs::element>("element", 0, "ELEMENT",
                                              "Render a specific model element by ID"),
              option<&RenderCliArgs::viewport>(
                  "viewport", 0, "X Y WIDTH HEIGHT",
                  "Canvas viewport in drawing coordinates, independent of output pixel dimensions"),
              option<&RenderCliArgs::view>("view", 0, "VIEW",
                                           "Model camera preset (requires --element)")
                  .choices({"iso", "top", "bottom", "front", "rear", "left", "right"}),
              option<&RenderCliArgs::view_config>(
                  "view-config", 0, "VIEW_CONFIG",
                  "JSON file with model camera, display, material, clipping, or "
                  "explode options")),
      command(
          "export", "Export drawing or model asset in various CAD and document formats", run_export,
          positional<&ExportCliArgs::target>("TARGET", kLocalOrRemote),
          option<&ExportCliArgs::format>(
              "format", 'f', "FORMAT",
              "Export format (png, webp, svg, pdf, dxf, step, stl, ifc, python)"),
          option<&ExportCliArgs::target_kind>(
              "target-kind", 0, "TARGET_KIND",
              "Export target kind (drawing, active-3d-model, element)")
              .with_default("drawing"),
          option<&ExportCliArgs::out>("out", 'o', "OUT", "Output destination file path"),
          option<&ExportCliArgs::element>("element", 0, "ELEMENT", "Specific element ID to export"),
          option<&ExportCliArgs::tolerance>(
              "tolerance", 0, "TOLERANCE",
              "STL linear deflection setting (larger produces fewer triangles)"),
          option<&ExportCliArgs::angular_tolerance>(
              "angular-tolerance", 0, "ANGULAR_TOLERANCE",
              "STL angular deflection tolerance in radians (larger produces fewer triangles)")));
  // A reference to the static object, so it stays valid for the rest of the program and nothing is
  // copied. The return type is deduced from the rows, so callers need this body in view.
  return table;
}

}  // namespace plotvane::cli
