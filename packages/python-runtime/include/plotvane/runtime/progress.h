// The status records of provisioning and the progress lines of a setup child's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plotvane::runtime {

struct SetupProgress {
  // "checking", "waiting", "python", "dependencies", "validating", "ready", "error" or
  // "cancelled".
  std::string phase;
  // How many of the three build steps are finished.
  std::uint8_t completed_steps = 0;
  std::optional<std::uint32_t> completed_checks;  // only while "validating"
  std::optional<std::uint32_t> total_checks;      // only with completed_checks
  std::optional<std::string> detail;              // one line of uv's output
  std::optional<std::string> error;               // the message of a final failure
  bool operator==(const SetupProgress&) const = default;
};

// A record with only the phase and the step count.
SetupProgress setup_progress(std::string_view phase, std::uint8_t completed_steps);

// The JSON form the front end receives: all six members, always in this order, absent
// ones as null: {"phase":..,"completedSteps":..,"completedChecks":..,"totalChecks":..,
// "detail":..,"error":..}. Compact.
std::string setup_progress_json(const SetupProgress& progress);

// The line prefix of the validation script's progress lines.
inline constexpr std::string_view kProgressLinePrefix = "PLOTVANE_SETUP_PROGRESS ";

// True when `line` begins with "Downloading ", "Downloaded ", "Prepared ", "Installed "
// or "PLOTVANE_SETUP_PROGRESS " (case-sensitive, the blank included).
bool is_progress_candidate(std::string_view line);

// The dependency step's mapper: always a "dependencies" record, step 1, with the whole
// line as its detail.
std::optional<SetupProgress> dependency_progress(std::string_view line);

// The validation step's mapper: "PLOTVANE_SETUP_PROGRESS " and exactly one JSON value
// whose "completed" and "total" are unsigned 32-bit integers written without sign,
// fraction or exponent, with 1 <= total and completed <= total; a "validating" record,
// step 2, with the two counts. Anything else gives no record.
std::optional<SetupProgress> parse_setup_progress_line(std::string_view line);

}  // namespace plotvane::runtime
