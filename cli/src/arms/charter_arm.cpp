/*
 * Answers both charter subcommands with a not_built_yet failure naming the command; target and new
 * name go unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_charter_get(const CharterGetArgs&, Context&) { return fail(messages::not_built_yet("charter get")); }

CliResult<void> run_charter_rename(const CharterRenameArgs&, Context&) { return fail(messages::not_built_yet("charter rename")); }

}  // namespace plotvane::cli
