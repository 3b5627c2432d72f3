// The failure texts of local drawing access: opening a drawing, local queries, run-sql,
// issues, the rename and the creation of a drawing. The wording of the library's failing
// steps (opening, expanding and writing back a drawing) is errors/from_library.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "plotvane/platform/error.h"

namespace plotvane::cli::local_messages {

// The I/O kind for a platform failure; its text already carries "(os error {n})".
CliError io_from(const platform::PlatformError& error);

// Opening a drawing.
CliError local_file_not_found(std::string_view path);

// The line (newline included) a changing command prints while another program holds the
// drawing's lock.
std::string waiting_for_drawing_lock(std::string_view path);

// Local queries.
CliError element_not_found(std::string_view id);
CliError external_file_not_found(std::string_view id);

// run-sql.
CliError wrong_parameter_count(int got, int needed);
CliError only_read_only_statements();
CliError failed_to_execute_mutate(std::string_view sqlite_text);
// The batch's failure text when the changed drawing fails the library's document checks.
std::string changed_drawing_unreadable(std::string_view check_text);
// The batch's text when it ends with its own BEGIN still open.
inline constexpr std::string_view kTransactionLeftOpen =
    "cannot commit - transaction opened by BEGIN was not committed";
// The batch's text when it holds a NUL byte, where SQLite would stop reading it.
inline constexpr std::string_view kSqlHasNul = "the SQL text contains a NUL byte";
// The batch's text when a statement ended the transaction the batch runs in.
inline constexpr std::string_view kBatchTransactionEnded =
    "a statement ended the transaction of the batch";
// The batch's text when SQLite read nothing of the text at byte `offset`.
std::string sql_text_stuck(std::size_t offset);
CliError sql_query_required();
CliError sql_server_requires_remote();

// Issues.
CliError issue_title_length();
CliError provide_title_or_status();
CliError issue_status_word();
CliError dismiss_requires_reason();
CliError dismissal_reason_too_long();
CliError issue_not_found(std::string_view id);
CliError issue_missing_after_change(std::string_view id);

// Rename.
CliError drawing_name_empty();
CliError drawing_name_too_long();

// Creating a drawing.
CliError drawing_already_exists(std::string_view path);
CliError organization_applies_to_remote();
CliError persist_failed(std::string_view system_text);

}  // namespace plotvane::cli::local_messages
