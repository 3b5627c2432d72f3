// The dispatch: one parsed command line to its arm.
#include "arms/arms.h"

#include <type_traits>

namespace plotvane::cli {

namespace {

// Inherits from a set of lambdas and merges their call operators into one overload set, so
// std::visit picks the lambda by the alternative's type. Without the using-declaration, operators
// from different bases would make the call ambiguous.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// open and desktop open fall back to the top-level TARGET.
Open with_top_level_target(Open args, const Cli& cli) {
  // A target given after the subcommand wins over the top-level one. The record is taken by value,
  // so the parsed command line stays as it was. If both are absent, target stays empty.
  if (!args.target) args.target = cli.target;
  return args;
}

}  // namespace

// Builds one Context for the whole run and returns the chosen arm's result unchanged. A group is
// resolved in two steps: the outer visit picks the group, the inner one its subcommand.
CliResult<void> run_command(const Cli& cli) {
  Context ctx{cli, output_mode(cli.json, cli.raw)};
  // No subcommand means open: "plotvane TARGET" acts like "plotvane open TARGET", with view_only
  // off and no element.
  if (!cli.command) return run_open(Open{cli.target, false, std::nullopt}, ctx);

  // std::visit needs a call for each alternative of Commands, so a new alternative without a
  // lambda here does not compile. The same holds for the inner visits over the group variants. The
  // lambdas must also share one return type, CliResult<void>.
  auto arm = Overloaded{
      [&](const Open& a) { return run_open(with_top_level_target(a, cli), ctx); },
      [&](const AuthArgs& a) {
        return std::visit(Overloaded{[&](const AuthStatusArgs& s) { return run_auth_status(s, ctx); },
                                     [&](const AuthLoginArgs& s) { return run_auth_login(s, ctx); },
                                     [&](const AuthLogoutArgs& s) { return run_auth_logout(s, ctx); },
                                     [&](const AuthTokenArgs& s) { return run_auth_token(s, ctx); }},
                          a.command);
      },
      [&](const DesktopArgs& a) {
        // DesktopCommand reuses the Open record. Inside this group it leads to run_desktop_open,
        // while the same type at the top level leads to run_open.
        return std::visit(
            Overloaded{[&](const DesktopStatusArgs& s) { return run_desktop_status(s, ctx); },
                       [&](const DesktopFocusArgs& s) { return run_desktop_focus(s, ctx); },
                       [&](const Open& s) { return run_desktop_open(with_top_level_target(s, cli), ctx); }},
            a.command);
      },
      [&](const DrawingArgs& a) {
        return std::visit(Overloaded{[&](const DrawingGetArgs& s) { return run_drawing_get(s, ctx); },
                                     [&](const DrawingListArgs& s) { return run_drawing_list(s, ctx); },
                                     [&](const DrawingCreateArgs& s) { return run_drawing_create(s, ctx); }},
                          a.command);
      },
      [&](const ElementsArgs& a) {
        return std::visit(Overloaded{[&](const ElementsListArgs& s) { return run_elements_list(s, ctx); },
                                     [&](const ElementsGetArgs& s) { return run_elements_get(s, ctx); }},
                          a.command);
      },
      [&](const FilesArgs& a) {
        return std::visit(Overloaded{[&](const FilesListArgs& s) { return run_files_list(s, ctx); },
                                     [&](const FilesExtractArgs& s) { return run_files_extract(s, ctx); }},
                          a.command);
      },
      [&](const CharterArgs& a) {
        return std::visit(Overloaded{[&](const CharterGetArgs& s) { return run_charter_get(s, ctx); },
                                     [&](const CharterRenameArgs& s) { return run_charter_rename(s, ctx); }},
                          a.command);
      },
      [&](const IssuesArgs& a) {
        return std::visit(Overloaded{[&](const IssuesListArgs& s) { return run_issues_list(s, ctx); },
                                     [&](const IssuesCreateArgs& s) { return run_issues_create(s, ctx); },
                                     [&](const IssuesUpdateArgs& s) { return run_issues_update(s, ctx); },
                                     [&](const IssuesCloseArgs& s) { return run_issues_close(s, ctx); },
                                     [&](const IssuesReopenArgs& s) { return run_issues_reopen(s, ctx); },
                                     [&](const IssuesDismissArgs& s) { return run_issues_dismiss(s, ctx); }},
                          a.command);
      },
      [&](const DiffArgs& a) { return run_diff(a, ctx); },
      [&](const CatArgs& a) { return run_cat(a, ctx); },
      [&](const LsArgs& a) { return run_ls(a, ctx); },
      [&](const PsArgs& a) { return run_ps(a, ctx); },
      [&](const RunSqlArgs& a) { return run_run_sql(a, ctx); },
      [&](const RunPythonArgs& a) { return run_run_python(a, ctx); },
      [&](const UpdateDrawing& a) { return run_update_drawing(a, ctx); },
      [&](const CheckJob& a) { return run_check_job(a, ctx); },
      [&](const RenderCliArgs& a) { return run_render(a, ctx); },
      [&](const ExportCliArgs& a) { return run_export(a, ctx); },
  };
  // The early return above guarantees that a command is present before this dereference.
  return std::visit(arm, *cli.command);
}

}  // namespace plotvane::cli
