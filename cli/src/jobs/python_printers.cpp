/*
 * Prints a Python job's collected output and decides whether a job record counts as failed. Both
 * printers share one routine and differ only in the saved-drawing line. Fields of the record are
 * type-checked before they are read, so an unexpected shape is skipped rather than thrown on.
 */
#include "jobs/python_printers.h"

#include "output/printers.h"
#include "output/stdout_writer.h"
#include "remote/job_polling.h"

namespace plotvane::cli {

namespace {

using nlohmann::json;

void print_streams(OutputMode mode, const json& value, bool saved_line) {
  if (print_machine_form(mode, value)) return;
  JobOutputStreams streams = parse_python_job_output(value);
  if (!streams.stdout_text.empty()) {
    stdout_writer().write(streams.stdout_text);
    // Flushed before anything goes to standard error, so that the two streams appear in this order
    // on a shared terminal.
    stdout_writer().flush();
  }
  if (!streams.stderr_text.empty()) write_stderr(streams.stderr_text);
  if (!saved_line || !value.is_object()) return;
  auto result = value.find("result");
  if (result == value.end() || !result->is_object()) return;
  auto mutated = result->find("mutated");
  if (mutated != result->end() && mutated->is_boolean() && mutated->get<bool>()) {
    // Goes to standard error, which leaves standard output with the job's own text alone.
    write_stderr_line("[plotvane] Drawing was updated and saved successfully.");
  }
}

}  // namespace

void print_python_result(OutputMode mode, const json& value) {
  print_streams(mode, value, true);
}

void print_python_job_output(OutputMode mode, const json& record) {
  print_streams(mode, record, false);
}

bool python_job_failed(const json& record) {
  if (is_failed_job(record)) return true;
  if (!record.is_object()) return false;
  auto result = record.find("result");
  if (result == record.end() || !result->is_object()) return false;
  auto success = result->find("success");
  // Only an explicit boolean false fails the job; a missing or non-boolean success does not.
  return success != result->end() && success->is_boolean() && !success->get<bool>();
}

CliError python_job_error(const json& record) {
  std::optional<std::string> top;
  if (record.is_object()) {
    auto it = record.find("error");
    if (it != record.end() && it->is_string()) top = it->get<std::string>();
  }
  auto text = job_error_text(top, record);
  return CliError::general(text.value_or("Python execution failed"));
}

}  // namespace plotvane::cli
