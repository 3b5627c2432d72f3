// The command arms: one function per command or subcommand, called by run_command with
// the command's argument record and the process context. An arm does the command's work,
// prints its result through a printer (output/printers.h) and returns; on failure it
// returns the CliError unchanged and prints nothing (cli_main reports it once).
//
// Code layout:
// - Each command's arms live in their own file, arms/<command>_arm.cpp (a group's
//   subcommands together in the group's file). The file belongs to whoever builds that
//   command; a command that is not built yet fails with messages::not_built_yet.
// - An arm that accepts a local or remote target decides with is_local_target
//   (common/targets.h) and hands the work to the local or remote layer; arms stay thin.
// - run_command.cpp (the dispatch) and this header belong to the command-line frame.
//   Signatures here change only compatibly.
#pragma once

#include "command_line/commands.h"
#include "errors/cli_error.h"
#include "output/output_mode.h"

namespace plotvane::cli {

// What an arm takes from the process besides its own arguments.
struct Context {
  const Cli& cli;      // global options: token, api_url (verbose is read by nothing)
  OutputMode output;   // from --json / --raw
};

// Runs the one command of `cli` (no command: open the top-level TARGET in the desktop
// application). Returns the arm's failure unchanged.
CliResult<void> run_command(const Cli& cli);

// open, desktop, ps
CliResult<void> run_open(const Open& args, Context& ctx);
CliResult<void> run_desktop_status(const DesktopStatusArgs& args, Context& ctx);
CliResult<void> run_desktop_focus(const DesktopFocusArgs& args, Context& ctx);
CliResult<void> run_desktop_open(const Open& args, Context& ctx);
CliResult<void> run_ps(const PsArgs& args, Context& ctx);

// auth
CliResult<void> run_auth_status(const AuthStatusArgs& args, Context& ctx);
CliResult<void> run_auth_login(const AuthLoginArgs& args, Context& ctx);
CliResult<void> run_auth_logout(const AuthLogoutArgs& args, Context& ctx);
CliResult<void> run_auth_token(const AuthTokenArgs& args, Context& ctx);

// drawing
CliResult<void> run_drawing_get(const DrawingGetArgs& args, Context& ctx);
CliResult<void> run_drawing_list(const DrawingListArgs& args, Context& ctx);
CliResult<void> run_drawing_create(const DrawingCreateArgs& args, Context& ctx);

// elements, cat, ls
CliResult<void> run_elements_list(const ElementsListArgs& args, Context& ctx);
CliResult<void> run_elements_get(const ElementsGetArgs& args, Context& ctx);
CliResult<void> run_cat(const CatArgs& args, Context& ctx);
CliResult<void> run_ls(const LsArgs& args, Context& ctx);

// files
CliResult<void> run_files_list(const FilesListArgs& args, Context& ctx);
CliResult<void> run_files_extract(const FilesExtractArgs& args, Context& ctx);

// charter
CliResult<void> run_charter_get(const CharterGetArgs& args, Context& ctx);
CliResult<void> run_charter_rename(const CharterRenameArgs& args, Context& ctx);

// issues
CliResult<void> run_issues_list(const IssuesListArgs& args, Context& ctx);
CliResult<void> run_issues_create(const IssuesCreateArgs& args, Context& ctx);
CliResult<void> run_issues_update(const IssuesUpdateArgs& args, Context& ctx);
CliResult<void> run_issues_close(const IssuesCloseArgs& args, Context& ctx);
CliResult<void> run_issues_reopen(const IssuesReopenArgs& args, Context& ctx);
CliResult<void> run_issues_dismiss(const IssuesDismissArgs& args, Context& ctx);

// diff
CliResult<void> run_diff(const DiffArgs& args, Context& ctx);

// run-sql, run-python
CliResult<void> run_run_sql(const RunSqlArgs& args, Context& ctx);
CliResult<void> run_run_python(const RunPythonArgs& args, Context& ctx);

// update-drawing, check-job
CliResult<void> run_update_drawing(const UpdateDrawing& args, Context& ctx);
CliResult<void> run_check_job(const CheckJob& args, Context& ctx);

// render, export
CliResult<void> run_render(const RenderCliArgs& args, Context& ctx);
CliResult<void> run_export(const ExportCliArgs& args, Context& ctx);

}  // namespace plotvane::cli
