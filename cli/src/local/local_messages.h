// The failure texts of local drawing access: opening, expanding and writing back a
// drawing, local queries, run-sql, issues, the rename and the creation of a drawing.
#pragma once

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
CliError failed_to_open(std::string_view path, std::string_view system_text);
CliError failed_to_open_database(std::string_view sqlite_text);
// A drawing path that names a FIFO, a device or a socket.
CliError not_a_regular_file(std::string_view path);
// The text of a plain drawing's path that SQLite cannot open for its length.
std::string path_too_long_text(std::size_t length, std::size_t limit);
CliError failed_to_decompress(std::string_view path, std::string_view decoder_text);
CliError failed_to_create_temporary_file(std::string_view text);
CliError failed_to_write_decompressed(std::string_view text);
CliError failed_to_open_decompressed(std::string_view sqlite_text);

// The line (newline included) a changing command prints while another program holds the
// drawing's lock.
std::string waiting_for_drawing_lock(std::string_view path);

// Writing a drawing back.
CliError failed_to_read_modified(std::string_view text);
CliError failed_to_compress(std::string_view text);
CliError failed_to_finish_compression(std::string_view text);
CliError failed_to_overwrite(std::string_view system_text);
// "failed to persist temporary file: {}", the text of a refused rename.
std::string persist_failure_text(std::string_view system_text);

// Local queries.
CliError element_not_found(std::string_view id);
CliError external_file_not_found(std::string_view id);
// A stored file whose bytes the library refuses: its text as it is.
CliError stored_file_unreadable(std::string_view library_text);

// run-sql.
CliError wrong_parameter_count(int got, int needed);
CliError only_read_only_statements();
CliError failed_to_execute_mutate(std::string_view sqlite_text);
// The batch's failure text when the changed drawing fails the library's document checks.
std::string changed_drawing_unreadable(std::string_view check_text);
// The batch's text when it ends with its own BEGIN still open.
inline constexpr std::string_view kTransactionLeftOpen =
    "cannot commit - transaction opened by BEGIN was not committed";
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
