// The text of a child process that failed: its exit status and the end of its standard
// error, as the worker and the renderer report it.
#pragma once

#include <string>
#include <string_view>

#include "plotvane/platform/child_process.h"

namespace plotvane::cli {

// "exit code: N" (a child killed by signal n reads 128 + n).
std::string exit_status_text(const platform::ExitStatus& status);

// "{label} failed ({exit status}): {last 4096 characters of standard error}".
std::string process_failure_message(std::string_view label, const platform::ExitStatus& status,
                                    std::string_view stderr_bytes);

}  // namespace plotvane::cli
