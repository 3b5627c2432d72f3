/*
 * Answers the three drawing subcommands with a not_built_yet failure naming the command. The
 * arguments go unread, so a create writes nothing to its out path.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_drawing_get(const DrawingGetArgs&, Context&) { return fail(messages::not_built_yet("drawing get")); }

CliResult<void> run_drawing_list(const DrawingListArgs&, Context&) { return fail(messages::not_built_yet("drawing list")); }

CliResult<void> run_drawing_create(const DrawingCreateArgs&, Context&) { return fail(messages::not_built_yet("drawing create")); }

}  // namespace plotvane::cli
