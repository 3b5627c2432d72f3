/*
 * Answers the six issues subcommands with a not_built_yet failure. Each message carries the group
 * and the subcommand, so the user can tell which one was refused. Target, issue id and the other
 * arguments go unread, and no issue is changed.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_issues_list(const IssuesListArgs&, Context&) { return fail(messages::not_built_yet("issues list")); }

CliResult<void> run_issues_create(const IssuesCreateArgs&, Context&) { return fail(messages::not_built_yet("issues create")); }

CliResult<void> run_issues_update(const IssuesUpdateArgs&, Context&) { return fail(messages::not_built_yet("issues update")); }

CliResult<void> run_issues_close(const IssuesCloseArgs&, Context&) { return fail(messages::not_built_yet("issues close")); }

CliResult<void> run_issues_reopen(const IssuesReopenArgs&, Context&) { return fail(messages::not_built_yet("issues reopen")); }

CliResult<void> run_issues_dismiss(const IssuesDismissArgs&, Context&) { return fail(messages::not_built_yet("issues dismiss")); }

}  // namespace plotvane::cli
