/*
 * Builds the failure values and texts of local drawing access, pairing fixed wording with an error
 * kind. Callers pass only the part that varies, such as a path, an id or SQLite's own text, and
 * return the CliError they get. Functions that return a plain string leave the kind to the caller.
 * Nothing here checks a condition or keeps state.
 */
#include "local/local_messages.h"

#include <fmt/format.h>

#include "errors/messages.h"

namespace plotvane::cli::local_messages {

CliError io_from(const platform::PlatformError& error) {
  return CliError::io(IoError{error.message(), std::nullopt});
}

CliError local_file_not_found(std::string_view path) {
  return CliError::not_found(fmt::format("Local file not found: {}", path));
}
// A plain string and not a CliError, since waiting for the lock is no failure.
std::string waiting_for_drawing_lock(std::string_view path) {
  return fmt::format("The drawing {} is locked by another program; waiting until it is free.\n",
                     path);
}
std::string sql_text_stuck(std::size_t offset) {
  return fmt::format("SQLite read nothing of the SQL text at byte {}", offset);
}

// The text promises that nothing was changed, so it holds only if the caller rolls the change
// back.
std::string changed_drawing_unreadable(std::string_view check_text) {
  return fmt::format("the changed drawing would no longer be readable ({}); nothing was changed",
                     check_text);
}

CliError element_not_found(std::string_view id) {
  return CliError::not_found(fmt::format("Element with id '{}' not found", id));
}
CliError external_file_not_found(std::string_view id) {
  return CliError::not_found(fmt::format("External file '{}' not found", id));
}

// Both arguments are int, so swapping them compiles: one value for two placeholders must be passed
// as (1, 2) to read "Got 1, needed 2".
CliError wrong_parameter_count(int got, int needed) {
  return CliError::sqlite_other(
      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed));
}
CliError only_read_only_statements() {
  // Filled in by hand in the shape of an SQLite failure; 1 is SQLITE_ERROR, the generic result
  // code.
  return CliError::sqlite(
      SqliteDetail{.form = SqliteDetail::Form::Failure,
                   .extended_code = 1,
                   .message = "Only read-only statements run without --mutate"});
}
CliError failed_to_execute_mutate(std::string_view sqlite_text) {
  return CliError::local_file(fmt::format("Failed to execute SQL mutate: {}", sqlite_text));
}
CliError sql_query_required() {
  return CliError::invalid_args("SQL query must be provided via argument or stdin.");
}
CliError sql_server_requires_remote() {
  return CliError::invalid_args(
      "--server requires a remote drawing ID. Omit it to run SQL on a local file.");
}

// The limits are part of the wording here and in the other length texts, so a changed limit in a
// check needs its text changed too. The escape is an en dash.
CliError issue_title_length() {
  return CliError::invalid_args("Issue title must contain 1\u20131000 characters");
}
CliError provide_title_or_status() {
  return CliError::invalid_args("Provide --title or --status");
}
CliError issue_status_word() {
  return CliError::invalid_args("Issue status must be open, closed, or dismissed");
}
CliError dismiss_requires_reason() {
  return CliError::invalid_args("Dismissing an issue requires --reason");
}
CliError dismissal_reason_too_long() {
  return CliError::invalid_args("Dismissal reason exceeds 20000 characters");
}
CliError issue_not_found(std::string_view id) {
  return CliError::not_found(fmt::format("Issue '{}' not found", id));
}
// The whole message is the bare id, unlike issue_not_found, though the kind is the same.
CliError issue_missing_after_change(std::string_view id) {
  return CliError::not_found(std::string(id));
}

CliError drawing_name_empty() {
  return CliError::invalid_args("Drawing name cannot be empty");
}
CliError drawing_name_too_long() {
  return CliError::invalid_args("Drawing name cannot exceed 512 characters");
}

CliError drawing_already_exists(std::string_view path) {
  return CliError::invalid_args(fmt::format("Drawing already exists: {}", path));
}
CliError organization_applies_to_remote() {
  return CliError::invalid_args("--organization applies to remote drawings");
}
CliError persist_failed(std::string_view system_text) {
  return CliError::local_file(messages::persist_failure_text(system_text));
}

}  // namespace plotvane::cli::local_messages
