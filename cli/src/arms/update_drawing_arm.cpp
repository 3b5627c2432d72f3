/*
 * Fails update-drawing with a not_built_yet message; the patch goes unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_update_drawing(const UpdateDrawing&, Context&) { return fail(messages::not_built_yet("update-drawing")); }

}  // namespace plotvane::cli
