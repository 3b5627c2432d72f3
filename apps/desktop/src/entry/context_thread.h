// Builds the application context on a thread of its own with an 8 MiB stack.
#pragma once

#include <functional>

#include "errors/desktop_error.h"
#include "plotvane/shell/context.h"

namespace plotvane::app {

inline constexpr size_t kContextStackBytes = size_t{8} * 1024 * 1024;

inline constexpr std::string_view kContextFailed =
    "the generated context failed during its creation";

// Runs `job` on the thread and waits for it. A thread that cannot be created ends the
// process with "unable to create thread with 8MiB stack: <error>"; a job that fails (or
// throws) is answered with kContextFailed, which the entry reports (see run).
Result<shell::Context> build_context_on_thread(const std::function<Result<shell::Context>()>& job);

}  // namespace plotvane::app
