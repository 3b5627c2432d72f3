// Service jobs: waiting for a submitted job to settle by polling "jobs/get", and
// reading a settled record: the job's output streams and, for SQL jobs, the result.
//
// The polling constants and the clock are parameters so that tests can run the loop
// in milliseconds; commands use the defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "remote/api_client.h"

namespace plotvane::cli {

struct JobPolling {
  using Clock = std::chrono::steady_clock;
  // Counted from the first poll.
  std::chrono::milliseconds deadline{120'000};
  std::uint32_t wait_for_completion_ms = 3000;
  std::chrono::milliseconds pause{750};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
  // Receives "Plotvane job {}" once per awaited job; empty: standard error.
  std::function<void(std::string_view)> progress;
};

// Whether a job record's status says it has not settled ("queued", "running", "applying").
bool is_pending_job(const nlohmann::json& record);
// Whether it ended unsuccessfully ("failed", "expired", "cancelled").
bool is_failed_job(const nlohmann::json& record);

// One "jobs/get" under the polling deadline: the record, an error of the request, or
// nullopt when the deadline passed before the request completed (the request's own
// time-out is cut to the time left).
CliResult<std::optional<nlohmann::json>> get_job(ApiClient& client, std::string_view job_id,
                                                 std::uint32_t wait_ms,
                                                 JobPolling::Clock::time_point deadline,
                                                 const JobPolling& polling = {});

// The settled record of the job that `submitted` (the submitting endpoint's answer)
// started; a submitted answer that is not pending is returned at once. Authentication
// and invalid-argument errors of a poll end the wait, other poll errors are skipped.
CliResult<nlohmann::json> wait_for_job(ApiClient& client, const nlohmann::json& submitted,
                                       const JobPolling& polling = {});

struct JobOutputStreams {
  std::string stdout_text;
  std::string stderr_text;
};

// The contents of the record's "stdout" events, and of its "stderr" and "error" events.
JobOutputStreams parse_python_job_output(const nlohmann::json& record);

// The SQL result object of a settled SQL job record: {rows, rows_count[, truncated]}
// or, with `mutate`, {change_count, mutated}.
CliResult<nlohmann::json> parse_sql_job_output(const nlohmann::json& record, bool mutate);

// The marker before the JSON result in the standard output of a service SQL job.
inline constexpr std::string_view kSqlResultMarker = "__PLOTVANE_RUN_SQLITE_RESULT__";

// The first JSON value of `text` after leading whitespace; null when only whitespace is
// left. A number, true, false or null must be followed by whitespace, one of "\",:[]{}"
// or the end.
CliResult<nlohmann::json> parse_first_json_value(std::string_view text);

}  // namespace plotvane::cli
