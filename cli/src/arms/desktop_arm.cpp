/*
 * Answers the three desktop subcommands with a not_built_yet failure naming the command. Even the
 * target that run_command fills in for desktop open goes unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_desktop_status(const DesktopStatusArgs&, Context&) { return fail(messages::not_built_yet("desktop status")); }

CliResult<void> run_desktop_focus(const DesktopFocusArgs&, Context&) { return fail(messages::not_built_yet("desktop focus")); }

CliResult<void> run_desktop_open(const Open&, Context&) { return fail(messages::not_built_yet("desktop open")); }

}  // namespace plotvane::cli
