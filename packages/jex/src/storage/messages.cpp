/*
 * Turns the facts of a failure into the error that callers return, which fixes each wording and
 * error kind in one place. Most functions format their arguments and hand the text to one of two
 * local helpers that choose the bootstrap or the invalid-data kind; others build an Io or
 * output-file error directly. Some return a plain string and leave the kind to the caller. Nothing
 * here reads a database or keeps state: SQLite's message comes in as text and is copied into the
 * result, so the views passed in need not outlive the call.
 */
#include "storage/messages.h"

#include <fmt/format.h>

#include <cerrno>

#include "jex/schema.h"

namespace jex::messages {

namespace {

// The kind for failures while a database is set up, checked, migrated or normalized.
JexError bootstrap(std::string text) {
  return JexError::bootstrap(std::move(text));
}
// The kind for bad document content, and also for calls that cannot be served, such as a chunk
// size out of range or a closed session.
JexError invalid(std::string text) {
  return JexError::invalid_data(std::move(text));
}

}  // namespace

JexError pragma_apply_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("pragma apply failed: {}", sqlite_message));
}

// `file` opens the sentence, so passing "a.sql" gives "a.sql apply failed: " followed by SQLite's
// text.
JexError schema_apply_failed(std::string_view file, std::string_view sqlite_message) {
  return bootstrap(fmt::format("{} apply failed: {}", file, sqlite_message));
}

JexError bootstrap_begin_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("bootstrap begin failed: {}", sqlite_message));
}

JexError bootstrap_commit_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("bootstrap commit failed: {}", sqlite_message));
}

// Both ids are printed in decimal, so a value written in hexadecimal elsewhere has to be converted
// before comparing.
JexError application_id_after_bootstrap(std::int64_t found) {
  return bootstrap(fmt::format("unexpected application_id after bootstrap: {} (expected {})", found,
                               kApplicationId));
}

// Differs from unexpected_schema_version by the words "after bootstrap", which tell a wrong result
// of the setup from a wrong version found otherwise.
JexError schema_version_after_bootstrap(std::int64_t found) {
  return bootstrap(fmt::format("unexpected schema version after bootstrap: {} (expected {})", found,
                               kCurrentSchemaVersion));
}

// The text speaks of "current version graph normalization", not of a chain repair, so search for
// that phrase when tracing a reported message back to this function.
JexError chain_repair_begin_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("current version graph normalization begin failed: {}", sqlite_message));
}

JexError chain_repair_commit_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("current version graph normalization commit failed: {}", sqlite_message));
}

// The counterpart of application_id_after_bootstrap, with the same two numbers but without the
// words "after bootstrap".
JexError unexpected_application_id(std::int64_t found) {
  return bootstrap(
      fmt::format("unexpected application_id: {} (expected {})", found, kApplicationId));
}

JexError unexpected_schema_version(std::int64_t found) {
  return bootstrap(
      fmt::format("unexpected schema version: {} (expected {})", found, kCurrentSchemaVersion));
}

JexError missing_required_table(std::string_view table) {
  return bootstrap(fmt::format("current schema is missing required table {}", table));
}

JexError foreign_table_expression(std::string_view table) {
  return bootstrap(fmt::format("table {} has an expression the library does not define", table));
}

// Zero rows and one row both satisfy the stated rule; the smallest count that breaks it is 2.
JexError version_graph_rows(std::int64_t rows) {
  return bootstrap(fmt::format("version_graph may contain at most one row, found {}", rows));
}

// Gives the number of violations and not the tables or rows concerned.
JexError version_control_foreign_keys(std::int64_t count) {
  return bootstrap(fmt::format("version-control tables contain {} foreign key violations", count));
}

// The text names 0 as acceptable next to the current version, unlike unexpected_schema_version,
// which names the current version alone.
JexError unsupported_schema_version(std::int64_t user_version) {
  return bootstrap(fmt::format("unsupported schema version {}; expected 0 or {}", user_version,
                               kCurrentSchemaVersion));
}

JexError invalid_migration_registry(std::int64_t version) {
  return bootstrap(fmt::format("invalid migration registry at schema version {}", version));
}

JexError migration_failed(std::int64_t from, std::int64_t to, std::string_view sqlite_message) {
  return bootstrap(fmt::format("migration {}\u2192{} failed: {}", from, to, sqlite_message));
}

// For a step that ran but left another version than its target: 3, 4 and 5 give "migration 3→4 set
// unexpected schema version 5". The three integers share one type, so the compiler does not notice
// swapped arguments.
JexError migration_set_unexpected_version(std::int64_t from, std::int64_t to, std::int64_t found) {
  return bootstrap(
      fmt::format("migration {}\u2192{} set unexpected schema version {}", from, to, found));
}

JexError legacy_begin_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("legacy normalization begin failed: {}", sqlite_message));
}

JexError legacy_commit_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("legacy normalization commit failed: {}", sqlite_message));
}

// This text and the next two differ in a single verb (list, query, read), which is what shows the
// stage that failed.
JexError legacy_list_revisions_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: list chunked revisions failed: {}", sqlite_message));
}

JexError legacy_query_revisions_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: query chunked revisions failed: {}", sqlite_message));
}

JexError legacy_read_revisions_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: read chunked revisions failed: {}", sqlite_message));
}

// Names the revision being read, whereas the restore failure below carries SQLite's text alone.
JexError legacy_read_revision_chunks_failed(std::string_view revision_id,
                                            std::string_view error_text) {
  return bootstrap(fmt::format("legacy normalization: read chunks for revision {} failed: {}",
                               revision_id, error_text));
}

JexError legacy_restore_revision_chunks_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: restore chunks for revision failed: {}", sqlite_message));
}

JexError legacy_add_revision_data_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("legacy normalization: add external_file_revisions.data failed: {}",
                               sqlite_message));
}

// `table` is the source the data was being copied from, not the table being filled.
JexError legacy_restore_revision_data_failed(std::string_view table,
                                             std::string_view sqlite_message) {
  return bootstrap(fmt::format("legacy normalization: restore revision data from {} failed: {}",
                               table, sqlite_message));
}

// Carries no SQLite text, because the failure is a state of the data: `count` revisions have a
// metadata row but no bytes to restore.
JexError legacy_revisions_without_data(std::int64_t count) {
  return bootstrap(fmt::format(
      "legacy normalization: {} external file revisions have metadata but no recoverable data",
      count));
}

JexError legacy_drop_superseded_failed(std::string_view table, std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: drop superseded {} failed: {}", table, sqlite_message));
}

// The text names the column itself, element_model.svg_path, where the function name says
// thumbnail.
JexError legacy_add_thumbnail_column_failed(std::string_view sqlite_message) {
  return bootstrap(
      fmt::format("legacy normalization: add element_model.svg_path failed: {}", sqlite_message));
}

JexError legacy_restore_search_triggers_failed(std::string_view sqlite_message) {
  return bootstrap(fmt::format("legacy normalization: restore model search triggers failed: {}",
                               sqlite_message));
}

// The limits come before the offending value, all three of one type, so a swapped call still
// compiles. With 4194304, 16777216 and 1000 the text ends in "between 4194304 and 16777216 bytes,
// got 1000".
JexError chunk_size_out_of_range(std::uint64_t min, std::uint64_t max, std::uint64_t chunk_size) {
  return invalid(fmt::format("external file chunk size must be between {} and {} bytes, got {}",
                             min, max, chunk_size));
}

// `found` is signed, so a negative index is printed as it is. If index 3 follows index 1, the text
// says that 2 was expected and 3 found.
JexError chunk_index_mismatch(std::string_view kind, std::string_view owner, std::uint64_t expected,
                              std::int64_t found) {
  return invalid(
      fmt::format("{} {} expected chunk index {}, found {}", kind, owner, expected, found));
}

// Has the same parameter types as chunk_index_mismatch, so a call to the wrong one compiles; the
// word "offset" is the difference in the text.
JexError chunk_offset_mismatch(std::string_view kind, std::string_view owner,
                               std::uint64_t expected, std::int64_t found) {
  return invalid(
      fmt::format("{} {} expected chunk offset {}, found {}", kind, owner, expected, found));
}

// Concerns a single chunk, named by its index; payload_size_mismatch is the counterpart for the
// whole payload.
JexError chunk_size_mismatch(std::string_view kind, std::string_view owner, std::int64_t index,
                             std::int64_t declared, std::size_t stored) {
  return invalid(fmt::format("{} {} chunk {} declares {} bytes but stores {}", kind, owner, index,
                             declared, stored));
}

// Names the owner without a number, as do the two overflow errors that follow.
JexError payload_size_overflow(std::string_view kind, std::string_view owner) {
  return invalid(fmt::format("{} {} size overflow", kind, owner));
}

JexError chunk_index_overflow(std::string_view kind, std::string_view owner) {
  return invalid(fmt::format("{} {} chunk index overflow", kind, owner));
}

JexError chunk_offset_overflow(std::string_view kind, std::string_view owner) {
  return invalid(fmt::format("{} {} offset overflow", kind, owner));
}

// This and the next two functions are stored in PayloadOwner::missing, so all three must keep the
// same signature: one string_view in, a JexError out.
JexError checkpoint_missing(std::string_view id) {
  return invalid(fmt::format("checkpoint {} does not exist", id));
}

JexError delta_missing(std::string_view id) {
  return invalid(fmt::format("delta {} does not exist", id));
}

// The wording is "was not found", while checkpoints and deltas say "does not exist"; code that
// matches on the text must allow for both.
JexError revision_missing(std::string_view id) {
  return invalid(fmt::format("external file revision {} was not found", id));
}

// Raised by check_walked when an owner has a storage key but no chunk rows.
JexError payload_stored_externally(std::string_view kind, std::string_view id) {
  return invalid(
      fmt::format("{} {} payload is stored externally and is not locally available", kind, id));
}

// `declared` is signed because check_walked also reports negative sizes: -1 against 10 stored
// bytes reads "declares -1 payload bytes but stores 10".
JexError payload_size_mismatch(std::string_view kind, std::string_view id, std::int64_t declared,
                               std::uint64_t stored) {
  return invalid(
      fmt::format("{} {} declares {} payload bytes but stores {}", kind, id, declared, stored));
}

// read_single_value returns this when the column is absent, before it looks for the row, so the
// message alone does not prove that the id exists.
JexError payload_not_stored(std::string_view kind, std::string_view id) {
  return invalid(fmt::format("{} {} payload is not stored in this document", kind, id));
}

JexError duplicate_external_file_id(std::string_view id) {
  return invalid(fmt::format("duplicate external file id {}", id));
}

JexError duplicate_external_file_revision_id(std::string_view id) {
  return invalid(fmt::format("duplicate external file revision id {}", id));
}

// stream_to_path returns this as it is, without adding the output path as it does for the failures
// that follow.
JexError path_contains_nul() {
  return JexError::io("path contains a NUL byte");
}

JexError empty_document_stream() {
  return invalid("empty .jex stream");
}

// An Io error, unlike the empty stream above, which counts as invalid data.
JexError working_file_too_short() {
  return JexError::io("failed to fill whole buffer");
}

JexError missing_sqlite_header() {
  return invalid("decoded .jex payload does not start with SQLite header");
}

// The second number is the compressed length itself, not the largest size it could expand to.
JexError declared_size_beyond_input(std::uint64_t declared, std::uint64_t compressed) {
  return invalid(
      fmt::format("decoded .jex payload declares {} bytes, more than {} compressed bytes can hold",
                  declared, compressed));
}

// An Io error and not invalid data, because the limit is the free space of this machine: the same
// document can be read where the temporary folder has more room.
JexError declared_size_beyond_free_space(std::uint64_t declared, std::uint64_t free,
                                         std::string_view folder) {
  return JexError::io(fmt::format(
      "decoded .jex payload declares {} bytes, more than the {} bytes free in the temporary "
      "folder {}",
      declared, free, folder));
}

JexError session_closed() {
  return invalid("JexSession connection is already closed");
}

JexError session_temp_path_exhausted() {
  return JexError::io("failed to allocate unique JexSession temp path");
}

JexError read_budget_exceeded() {
  return invalid("document needs more work to read than its size allows");
}

JexError unknown_payload_kind() {
  return invalid("unknown payload kind");
}

// No system call has failed here, so EINVAL is supplied as the error number that the output-file
// kind takes.
JexError output_is_input() {
  return JexError::output_file(EINVAL, "output is the input document");
}

JexError working_copy_in_transaction() {
  return invalid("working copy has an open transaction");
}

JexError in_memory_copy_not_written() {
  return invalid("an in-memory working copy is not written back");
}

JexError private_copy_not_written() {
  return invalid("a private copy is not written back");
}

// This function and those down to compress_failed return bare text, so the caller has to choose
// the error kind.
std::string short_write() {
  return "failed to write whole buffer";
}

std::string byte_count_overflow() {
  return "streamed byte count overflow";
}

std::string deflate_decoder_unavailable() {
  return "failed to initialise the deflate decoder";
}

std::string deflate_encoder_unavailable() {
  return "failed to initialise the deflate encoder";
}

std::string deflate_stream_error() {
  return "deflate stream error";
}

std::string out_of_memory() {
  return "out of memory";
}

std::string compress_failed() {
  return "failed to compress";
}

// The locator errors call JexError::invalid_data directly, which gives the same kind as the local
// helper.
JexError locator_path_missing() {
  return JexError::invalid_data("Locator path is missing or empty");
}

JexError absolute_locator_not_rooted() {
  return JexError::invalid_data("Absolute locators require a rooted native path");
}

// Applies to relative locators, which have no meaning without the folder of the owning document.
JexError relative_locator_without_owner() {
  return JexError::invalid_data(
      "Owning .jex file location is required to resolve relative locators");
}

JexError relative_locator_not_relative() {
  return JexError::invalid_data("Relative locators cannot contain an absolute path or URI");
}

// The kind is printed exactly as passed in, so an empty one leaves nothing after the colon.
JexError unsupported_locator_kind(std::string_view kind) {
  return JexError::invalid_data(fmt::format("Unsupported locator kind: {}", kind));
}

}  // namespace jex::messages
