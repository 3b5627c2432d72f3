/*
 * Follows a service job from its submission to a settled record, then reads output out of that
 * record. The wait loop polls under a single deadline that also bounds each request, and hands
 * back the first record whose status is not pending, whether the job succeeded or failed. The
 * parsing functions expect such a settled record. For SQL jobs the result is looked for in the
 * `result` object, then behind a marker in the standard output, then in the record itself. Fields
 * that are missing or of the wrong type are mostly treated as absent.
 */
#include "remote/job_polling.h"

#include <algorithm>
#include <thread>

#include "output/stdout_writer.h"
#include "plotvane/platform/json/outside_text.h"
#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;

std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A record without a string `status` matches no word, so it is neither pending nor failed and the
// wait treats it as settled.
bool status_in(const json& record, std::initializer_list<std::string_view> words) {
  const auto status = string_member(record, "status");
  return status && std::find(words.begin(), words.end(), *status) != words.end();
}

void pause(const JobPolling& polling) {
  if (polling.sleep)
    polling.sleep(polling.pause);
  else
    std::this_thread::sleep_for(polling.pause);
}

// The types matter as well as the keys: {"rows": null} is not a result, and the search goes on to
// the next place.
bool holds_sql_result(const json* value) {
  if (value == nullptr || !value->is_object()) return false;
  const json* rows = member(*value, "rows");
  const json* changes = member(*value, "changes");
  return (rows != nullptr && rows->is_array()) || (changes != nullptr && changes->is_number());
}

bool is_scalar_terminator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == ',' || c == ':' ||
         c == '[' || c == ']' || c == '{' || c == '}';
}

// Where the string, array or object that starts at `text[0]` ends (one past its last
// character), or the end of the text when it never closes.
std::size_t container_end(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. A backslash at the very
      // end moves `i` past the text, which ends the loop.
      if (c == '\\')
        ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth <= 1) return i + 1;
      --depth;
    }
  }
  return text.size();
}

// A key with an unusable value does not end the search: {"changes": -1, "changeCount": 4} gives 4.
// Fractional numbers are passed over too, and 0 is returned when no key fits.
std::uint64_t first_change_count(const json& payload) {
  for (const char* key : {"changes", "changeCount", "change_count"}) {
    const json* value = member(payload, key);
    if (value == nullptr) continue;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
  }
  return 0;
}

}  // namespace

bool is_pending_job(const json& record) {
  return status_in(record, {"queued", "running", "applying"});
}

bool is_failed_job(const json& record) {
  return status_in(record, {"failed", "expired", "cancelled"});
}

CliResult<std::optional<json>> get_job(ApiClient& client, std::string_view job_id,
                                       std::uint32_t wait_ms,
                                       JobPolling::Clock::time_point deadline,
                                       const JobPolling& polling) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // The cast truncates, so less than one millisecond left counts as a deadline that has passed,
  // and no request is sent with a zero time-out.
  const auto left = duration_cast<milliseconds>(deadline - polling.now());
  if (left <= milliseconds::zero()) return std::optional<json>();
  const json body = {{"jobId", job_id}, {"waitForCompletionMs", wait_ms}};
  auto answer =
      client.post(kJobsGetEndpoint, body, std::min(left, client.settings().job_poll_timeout));
  // A request that fails once the deadline is reached is reported as the deadline, whatever its
  // cause; an answer that arrives late is still returned.
  if (!answer && polling.now() >= deadline) return std::optional<json>();
  if (!answer) return fail(answer.error());
  return std::optional<json>(std::move(*answer));
}

CliResult<json> wait_for_job(ApiClient& client, const json& submitted, const JobPolling& polling) {
  // This includes a submission that has already failed, so the caller has to check the status of
  // the returned record.
  if (!is_pending_job(submitted)) return submitted;
  const auto job_id = string_member(submitted, "jobId");
  if (!job_id) return fail(CliError::general(std::string(messages::missing_job_id())));
  const std::string progress = messages::job_progress(*job_id);
  if (polling.progress)
    polling.progress(progress);
  else
    write_stderr_line(progress);

  const auto deadline = polling.now() + polling.deadline;
  // The dereference holds because is_pending_job has just matched a string status; the same
  // applies to the polled record below.
  std::string last_status = *string_member(submitted, "status");
  while (polling.now() < deadline) {
    auto polled = get_job(client, *job_id, polling.wait_for_completion_ms, deadline, polling);
    // An empty inner optional means the deadline passed. It has to be tested before the record is
    // read through the second dereference.
    if (polled && !*polled) break;
    if (!polled) {
      // Errors of other kinds go on to the pause and the next poll. If they last until the
      // deadline, the caller sees the time-out with the last known status and not these errors.
      const auto kind = polled.error().kind();
      if (kind == CliError::Kind::Auth || kind == CliError::Kind::InvalidArgs)
        return fail(polled.error());
    } else if (is_pending_job(**polled)) {
      last_status = *string_member(**polled, "status");
    } else {
      return std::move(**polled);
    }
    // The pause is not cut to the time left, so the wait can overrun its deadline by up to one
    // pause, 750 ms by default.
    pause(polling);
  }
  return fail(CliError::general(messages::job_timed_out(*job_id, last_status)));
}

JobOutputStreams parse_python_job_output(const json& record) {
  JobOutputStreams streams;
  const json* events = member(record, "events");
  // The fallback to `result.output` applies only when `events` is not an array; an empty `events`
  // array is taken as it is and gives empty streams.
  if (events == nullptr || !events->is_array()) {
    const json* result = member(record, "result");
    events = result != nullptr ? member(*result, "output") : nullptr;
  }
  if (events == nullptr || !events->is_array()) return streams;
  for (const json& event : *events) {
    const auto type = string_member(event, "type");
    const auto content = string_member(event, "content");
    if (!type || !content) continue;
    if (*type == "stdout")
      streams.stdout_text += *content;
    else if (*type == "stderr" || *type == "error")
      streams.stderr_text += *content;
  }
  return streams;
}

CliResult<json> parse_first_json_value(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\n\r");
  if (start == text.npos) return json();
  text.remove_prefix(start);
  std::size_t end = 0;
  // The first character decides how the end is found. A scalar runs to the next terminator, so
  // "12,34" gives 12, while "truex" goes to the parser whole instead of being read as true.
  if (text.front() == '"' || text.front() == '[' || text.front() == '{') {
    end = container_end(text);
  } else {
    while (end < text.size() && !is_scalar_terminator(text[end])) ++end;
  }
  auto parsed = platform::json::parse_outside(text.substr(0, end));
  if (!parsed) return fail(CliError::json_from_exception_text(parsed.error().message));
  return std::move(*parsed);
}

CliResult<json> parse_sql_job_output(const json& record, bool mutate) {
  const json* result = member(record, "result");
  const json* success = result != nullptr ? member(*result, "success") : nullptr;
  // A job can settle with an ordinary status and still carry `success` false in its result; a
  // missing or non-boolean `success` is not taken as failure.
  if (is_failed_job(record) ||
      (success != nullptr && success->is_boolean() && !success->get<bool>())) {
    auto text = string_member(record, "error");
    if (!text && result != nullptr) text = string_member(*result, "error");
    return fail(
        CliError::invalid_args(text.value_or(std::string(messages::sql_execution_failed()))));
  }

  json payload;
  if (holds_sql_result(result)) {
    payload = *result;
  } else {
    const std::string out = parse_python_job_output(record).stdout_text;
    // Text before the marker and after the first JSON value behind it is ignored, so a script may
    // print around its result. The parsed value is not tested for its shape: blank text after the
    // marker leaves a null payload, which reads below as null rows with a count of 0.
    if (const auto at = out.find(kSqlResultMarker); at != out.npos) {
      auto parsed =
          parse_first_json_value(std::string_view(out).substr(at + kSqlResultMarker.size()));
      if (!parsed) return fail(parsed.error());
      payload = std::move(*parsed);
    } else if (holds_sql_result(&record)) {
      payload = record;
    } else {
      return fail(CliError::general(std::string(messages::sql_without_result())));
    }
  }

  if (mutate) return json{{"change_count", first_change_count(payload)}, {"mutated", true}};
  const json* rows = member(payload, "rows");
  // Both keys are always present. {"rows": [[1], [2]]} gives rows_count 2; rows that are missing
  // or not an array give 0.
  json out{{"rows", rows != nullptr ? *rows : json()},
           {"rows_count", rows != nullptr && rows->is_array() ? rows->size() : 0}};
  const json* truncated = member(payload, "truncated");
  if (truncated != nullptr && truncated->is_boolean() && truncated->get<bool>())
    out["truncated"] = true;
  return out;
}

}  // namespace plotvane::cli
