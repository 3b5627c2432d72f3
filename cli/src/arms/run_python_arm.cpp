/*
 * Fails run-python with a not_built_yet message; no code is run.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_run_python(const RunPythonArgs&, Context&) { return fail(messages::not_built_yet("run-python")); }

}  // namespace plotvane::cli
