// The one edge between the runtime package's failures and the tool's: a failure to find,
// verify or prepare the managed Python runtime stops the Python command that needed it,
// so every kind of runtime::RuntimeError becomes the Python kind with the runtime's text.
#pragma once

#include "errors/cli_error.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::cli {

CliError from_runtime(const runtime::RuntimeError& error);

}  // namespace plotvane::cli
