// The storage and session messages, one function each: opening, bootstrapping and upgrading
// a document, the chunk tables and stored payloads, sessions, working copies and the byte
// streams under them. Each comment gives the exact text; the kind is the function's group.
// (The writer's own messages are in storage/writer/messages.h, the column rules' texts in
// sqlite/columns.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jex/error.h"

namespace jex::messages {

// --- The open path: Bootstrap kind ("bootstrap error: {}", reported as "db: ..."). ---

// "pragma apply failed: {sqlite message}"
JexError pragma_apply_failed(std::string_view sqlite_message);
// "{file} apply failed: {sqlite message}" (file: jex.sql, version_control.sql, search.sql)
JexError schema_apply_failed(std::string_view file, std::string_view sqlite_message);
// "bootstrap begin failed: {sqlite message}"
JexError bootstrap_begin_failed(std::string_view sqlite_message);
// "bootstrap commit failed: {sqlite message}"
JexError bootstrap_commit_failed(std::string_view sqlite_message);
// "unexpected application_id after bootstrap: {found} (expected 1246058591)"
JexError application_id_after_bootstrap(std::int64_t found);
// "unexpected schema version after bootstrap: {found} (expected 4000002)"
JexError schema_version_after_bootstrap(std::int64_t found);
// "current version graph normalization begin failed: {sqlite message}"
JexError chain_repair_begin_failed(std::string_view sqlite_message);
// "current version graph normalization commit failed: {sqlite message}"
JexError chain_repair_commit_failed(std::string_view sqlite_message);
// "unexpected application_id: {found} (expected 1246058591)"
JexError unexpected_application_id(std::int64_t found);
// "unexpected schema version: {found} (expected 4000002)"
JexError unexpected_schema_version(std::int64_t found);
// "current schema is missing required table {table}" (also for a view or foreign virtual
// table standing where the library reads a table)
JexError missing_required_table(std::string_view table);
// "table {table} has an expression the library does not define" (a CHECK, DEFAULT or
// generated-column expression that SQLite would run on the open path's writes)
JexError foreign_table_expression(std::string_view table);
// "version_graph may contain at most one row, found {rows}"
JexError version_graph_rows(std::int64_t rows);
// "version-control tables contain {count} foreign key violations"
JexError version_control_foreign_keys(std::int64_t count);
// "unsupported schema version {version}; expected 0 or 4000002"
JexError unsupported_schema_version(std::int64_t user_version);
// "invalid migration registry at schema version {version}"
JexError invalid_migration_registry(std::int64_t version);
// "migration {from}→{to} failed: {sqlite message}"
JexError migration_failed(std::int64_t from, std::int64_t to, std::string_view sqlite_message);
// "migration {from}→{to} set unexpected schema version {found}"
JexError migration_set_unexpected_version(std::int64_t from, std::int64_t to, std::int64_t found);

// The legacy normalisation of the upgrade path.
// "legacy normalization begin failed: {sqlite message}"
JexError legacy_begin_failed(std::string_view sqlite_message);
// "legacy normalization commit failed: {sqlite message}"
JexError legacy_commit_failed(std::string_view sqlite_message);
// "legacy normalization: list chunked revisions failed: {sqlite message}"
JexError legacy_list_revisions_failed(std::string_view sqlite_message);
// "legacy normalization: query chunked revisions failed: {sqlite message}"
JexError legacy_query_revisions_failed(std::string_view sqlite_message);
// "legacy normalization: read chunked revisions failed: {sqlite message}"
JexError legacy_read_revisions_failed(std::string_view sqlite_message);
// "legacy normalization: read chunks for revision {id} failed: {error text}"
JexError legacy_read_revision_chunks_failed(std::string_view revision_id,
                                            std::string_view error_text);
// "legacy normalization: restore chunks for revision failed: {sqlite message}"
JexError legacy_restore_revision_chunks_failed(std::string_view sqlite_message);
// "legacy normalization: add external_file_revisions.data failed: {sqlite message}"
JexError legacy_add_revision_data_failed(std::string_view sqlite_message);
// "legacy normalization: restore revision data from {table} failed: {sqlite message}"
JexError legacy_restore_revision_data_failed(std::string_view table,
                                             std::string_view sqlite_message);
// "legacy normalization: {count} external file revisions have metadata but no recoverable
// data"
JexError legacy_revisions_without_data(std::int64_t count);
// "legacy normalization: drop superseded {table} failed: {sqlite message}"
JexError legacy_drop_superseded_failed(std::string_view table, std::string_view sqlite_message);
// "legacy normalization: add element_model.svg_path failed: {sqlite message}"
JexError legacy_add_thumbnail_column_failed(std::string_view sqlite_message);
// "legacy normalization: restore model search triggers failed: {sqlite message}"
JexError legacy_restore_search_triggers_failed(std::string_view sqlite_message);

// --- Chunk rows and stored payloads: InvalidData kind ("invalid data: {}"). `kind` is the
// owner's kind as its chunk table names it ("checkpoint", "delta", "external file
// revision"). ---

// "external file chunk size must be between 4194304 and 16777216 bytes, got {size}"
JexError chunk_size_out_of_range(std::uint64_t min, std::uint64_t max, std::uint64_t chunk_size);
// "{kind} {owner} expected chunk index {expected}, found {found}"
JexError chunk_index_mismatch(std::string_view kind, std::string_view owner, std::uint64_t expected,
                              std::int64_t found);
// "{kind} {owner} expected chunk offset {expected}, found {found}"
JexError chunk_offset_mismatch(std::string_view kind, std::string_view owner,
                               std::uint64_t expected, std::int64_t found);
// "{kind} {owner} chunk {index} declares {declared} bytes but stores {stored}"
JexError chunk_size_mismatch(std::string_view kind, std::string_view owner, std::int64_t index,
                             std::int64_t declared, std::size_t stored);
// "{kind} {owner} size overflow"
JexError payload_size_overflow(std::string_view kind, std::string_view owner);
// "{kind} {owner} chunk index overflow"
JexError chunk_index_overflow(std::string_view kind, std::string_view owner);
// "{kind} {owner} offset overflow"
JexError chunk_offset_overflow(std::string_view kind, std::string_view owner);
// "checkpoint {id} does not exist"
JexError checkpoint_missing(std::string_view id);
// "delta {id} does not exist"
JexError delta_missing(std::string_view id);
// "external file revision {id} was not found"
JexError revision_missing(std::string_view id);
// "{kind} {id} payload is stored externally and is not locally available"
JexError payload_stored_externally(std::string_view kind, std::string_view id);
// "{kind} {id} declares {declared} payload bytes but stores {stored}"
JexError payload_size_mismatch(std::string_view kind, std::string_view id, std::int64_t declared,
                               std::uint64_t stored);
// "{kind} {id} payload is not stored in this document"
JexError payload_not_stored(std::string_view kind, std::string_view id);
// "duplicate external file id {id}"
JexError duplicate_external_file_id(std::string_view id);
// "duplicate external file revision id {id}"
JexError duplicate_external_file_revision_id(std::string_view id);

// --- Sessions, working copies and documents opened by path. ---

// Io "path contains a NUL byte"
JexError path_contains_nul();
// InvalidData "empty .jex stream"
JexError empty_document_stream();
// Io "failed to fill whole buffer" (the working file is shorter than the SQLite header)
JexError working_file_too_short();
// InvalidData "decoded .jex payload does not start with SQLite header"
JexError missing_sqlite_header();
// InvalidData "decoded .jex payload declares {declared} bytes, more than {compressed}
// compressed bytes can hold"
JexError declared_size_beyond_input(std::uint64_t declared, std::uint64_t compressed);
// Io "decoded .jex payload declares {declared} bytes, more than the {free} bytes free in the
// temporary folder {folder}"
JexError declared_size_beyond_free_space(std::uint64_t declared, std::uint64_t free,
                                         std::string_view folder);
// InvalidData "JexSession connection is already closed"
JexError session_closed();
// Io "failed to allocate unique JexSession temp path"
JexError session_temp_path_exhausted();
// InvalidData "document needs more work to read than its size allows"
JexError read_budget_exceeded();
// InvalidData "unknown payload kind"
JexError unknown_payload_kind();
// OutputFile "output is the input document" (os error EINVAL)
JexError output_is_input();
// InvalidData "working copy has an open transaction"
JexError working_copy_in_transaction();
// InvalidData "an in-memory working copy is not written back"
JexError in_memory_copy_not_written();
JexError private_copy_not_written();

// --- Texts of the byte streams and the gzip codec (the Io kind's detail where they reach a
// caller). ---

// "failed to write whole buffer"
std::string short_write();
// "streamed byte count overflow"
std::string byte_count_overflow();
// "failed to initialise the deflate decoder"
std::string deflate_decoder_unavailable();
// "failed to initialise the deflate encoder"
std::string deflate_encoder_unavailable();
// "deflate stream error"
std::string deflate_stream_error();
// "out of memory"
std::string out_of_memory();
// "failed to compress"
std::string compress_failed();

// --- Locator path rules (InvalidData; callers show the detail alone). ---

// "Locator path is missing or empty"
JexError locator_path_missing();
// "Absolute locators require a rooted native path"
JexError absolute_locator_not_rooted();
// "Owning .jex file location is required to resolve relative locators"
JexError relative_locator_without_owner();
// "Relative locators cannot contain an absolute path or URI"
JexError relative_locator_not_relative();
// "Unsupported locator kind: {kind}"
JexError unsupported_locator_kind(std::string_view kind);

}  // namespace jex::messages
