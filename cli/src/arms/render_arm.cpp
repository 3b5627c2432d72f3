/*
 * Fails render with a not_built_yet message and writes no image.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_render(const RenderCliArgs&, Context&) { return fail(messages::not_built_yet("render")); }

}  // namespace plotvane::cli
