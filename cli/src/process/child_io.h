// Feeding and draining a child's pipes at the same time, within bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plotvane/platform/child_process.h"

namespace plotvane::cli {

struct ChildBounds {
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
  std::uint64_t max_stdout_bytes = UINT64_MAX;       // more stops the child's group
  bool keep_stdout = true;                           // false: read and drop
  std::size_t stderr_tail_bytes = 1048576;           // only the last bytes are kept
};

struct ChildOutcome {
  // keeper_killed: the streams closed but the keeper did not end within 5 s; `status` is
  // its death by SIGKILL.
  enum class End { exited, timed_out, stdout_overflow, input_failed, wait_failed, keeper_killed };
  End end = End::exited;
  platform::ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_tail;
  int os_error = 0;  // input_failed, wait_failed
};

// Writes `input` to the child's standard input (when piped; closed afterwards; a child
// that stops reading early is not an error) while reading its piped output streams, until
// the child has ended and its streams are closed. A child that ended while something it
// started still holds the pipes gets its group killed and two more seconds of reading.
// On a time-out, an overflow or a failed write the child's group is killed and reaped.
// Every wait for the keeper is bounded: one that has not ended 5 s after the streams closed
// or the group was killed (a keeper the child stopped) is killed; once it has ended, what
// it left to us as a subreaper (platform/child_subreaper.h) is ended too.
ChildOutcome feed_and_collect(platform::ChildProcess& child, std::string_view input,
                              const ChildBounds& bounds);

}  // namespace plotvane::cli
