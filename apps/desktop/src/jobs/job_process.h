// Running one native job's child process under the gate: admitted by the JobSlot,
// started under the registry lock (so a cancel either refuses the start or sees the
// process id), fed its input, read on two threads, timed and polled every 50 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "errors/desktop_error.h"
#include "jobs/native_jobs.h"
#include "plotvane/platform/child_process.h"

namespace plotvane::app {

inline constexpr std::string_view kJobTimedOut = "Python job exceeded its execution timeout";
inline constexpr std::string_view kOutputReaderFailed = "Python output reader failed";
inline constexpr std::string_view kErrorReaderFailed = "Python error reader failed";

struct JobProcessOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The exit code; a child ended by a signal reports 128 + the signal.
  int exit_code = 0;
};

// The time limit a job gets: 0 means 1 s, anything above 900 s is cut to 900 s.
std::chrono::seconds effective_time_limit(std::uint64_t seconds);

struct JobRunTuning {
  std::chrono::milliseconds poll{50};
  // After the child has ended: how long its pipes may take to reach their end (a
  // descendant that kept them open is killed with the group, or else abandoned).
  std::chrono::milliseconds drain{2000};
};

// Runs `command` for the job of `guard` (which the caller keeps and releases). The
// command's priority becomes below normal, its streams pipes, and the numeric libraries'
// thread counts "1". Errors: the gate's "Python job was cancelled", "Failed to spawn
// Python process: {}", "Failed to send Python payload: {}", the time-out text, the reader
// texts, and the operating system's text of a failed exit query.
Result<JobProcessOutput> run_job_process(JobSlot& slot, const NativeJobGuard& guard,
                                         platform::ChildOptions command, std::string_view input,
                                         std::uint64_t time_limit, JobRunTuning tuning = {});

// The same against the process-wide gate.
Result<JobProcessOutput> run_job_process(const NativeJobGuard& guard,
                                         platform::ChildOptions command, std::string_view input,
                                         std::uint64_t time_limit);

// Force-ends a job's child and everything it started.
void kill_job_process_tree(pid_t pid);

}  // namespace plotvane::app
