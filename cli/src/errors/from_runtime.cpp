/*
 * Wraps a runtime error's message text, unchanged, in a Python-kind CliError.
 */
#include "errors/from_runtime.h"

namespace plotvane::cli {

CliError from_runtime(const runtime::RuntimeError& error) {
  return CliError::python(error.message());
}

}  // namespace plotvane::cli
