// The progress notice of a long local command: in human mode, when standard error is a
// terminal, a command that is still working on a drawing after kProgressDelay says what it
// is doing, one line on standard error per step from then on ("Expanding drawing.jex
// (48 MB)…", "Checking drawing.jex…"). Steps that end before the delay print nothing, and
// nothing is printed in JSON or raw mode or when standard error is not a terminal.
//
// One notice lives for one command (ProgressScope); steps announced outside a scope are
// dropped. The delay runs from the scope's start, so time spent before the first step (a
// wait for the drawing lock) counts. A timer thread starts at the first step of an enabled
// scope and is joined when the scope ends; it writes with write(2), never through stdio.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "output/output_mode.h"

namespace plotvane::cli {

inline constexpr auto kProgressDelay = std::chrono::milliseconds(1000);

class ProgressScope {
 public:
  // Enabled for human output when standard error is a terminal.
  explicit ProgressScope(OutputMode mode);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

// Whether a scope is enabled now (callers skip the work of naming a step when not).
bool progress_enabled();

// Announces the step the command starts now: `line` without its line feed.
void progress_step(std::string line);

// The step texts.
std::string expanding_step(std::string_view path, std::uint64_t file_size);
std::string reading_step(std::string_view path);
std::string checking_step(std::string_view path);
std::string writing_step(std::string_view path);

}  // namespace plotvane::cli
