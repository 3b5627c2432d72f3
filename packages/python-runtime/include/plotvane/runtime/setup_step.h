// Running one setup step (uv's interpreter installation, uv's sync, the validation run)
// as a child process: its output is read line by line on two threads, the last 30 lines
// are kept for the error message, selected lines become progress records, and the child
// is ended, with everything it started, on cancellation, after an hour, or when it exits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plotvane/platform/child_process.h"
#include "plotvane/runtime/progress.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::runtime {

// An unstarted child: program, arguments, environment. run_setup_step sets the streams.
using StepCommand = platform::ChildOptions;
// Turns one candidate output line into a record, or not.
using LineMapper = std::function<std::optional<SetupProgress>(std::string_view)>;
// Receives each record, on the calling thread, in line order.
using ProgressSink = std::function<void(SetupProgress)>;

// Runs `command` to its end, blocking the calling thread. `mapper` may be empty (the
// interpreter installation makes no records). Errors: cancelled, "Python setup was
// cancelled" (before the start without output lines); step_failed, "Cannot start Python
// setup: {os text}"; timed_out, the time-out message; step_failed, "Python setup exited
// with exit code: N" (or the operating system's text of a failed wait); each but the start
// failures followed by "\n" and the kept output lines joined by "\n".
std::expected<void, RuntimeError> run_setup_step(StepCommand command,
                                                 const std::atomic<bool>& cancel,
                                                 const LineMapper& mapper,
                                                 const ProgressSink& sink);

// "exit code: N", or "exit code: 0x..." in lower-case hexadecimal when the highest bit of
// the 32-bit code is set.
std::string exit_text(std::uint32_t code);

// Ends `child` and every descendant (stopped first, then killed, through the parent links
// of the process table and the child's process group) and waits for the child. Never
// fails.
void kill_process_tree(platform::ChildProcess& child);

namespace detail {
// run_setup_step with its limits open to tests: the time-out, and how long the readers
// may still take to reach the end of their pipes once the child is gone.
struct StepLimits {
  std::chrono::milliseconds time_limit = std::chrono::seconds(3600);
  std::chrono::milliseconds drain_limit = std::chrono::seconds(2);
};
std::expected<void, RuntimeError> run_setup_step(StepCommand command,
                                                 const std::atomic<bool>& cancel,
                                                 const LineMapper& mapper, const ProgressSink& sink,
                                                 const StepLimits& limits);
}  // namespace detail

}  // namespace plotvane::runtime
