// Builds the application context on a thread of its own with an 8 MiB stack.
#pragma once

#include <functional>

#include "plotvane/shell/context.h"

namespace plotvane::app {

inline constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `job` on the thread and waits for it. A thread that cannot be created ends the
// process with "unable to create thread with 8MiB stack: <error>"; a job that fails
// writes one line to standard error and ends the process with exit code 101.
shell::Context build_context_on_thread(const std::function<shell::Context()>& job);

}  // namespace plotvane::app
