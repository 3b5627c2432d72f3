// The checkpoint and delta payload readers (see storage/chunks/payloads.h).
#include "storage/chunks/payloads.h"

#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "sqlite/exec.h"
#include "storage/chunks/chunk_walk.h"
#include "storage/chunks/payload_checks.h"
#include "storage/messages.h"
#include "support/try.h"

namespace jex {

namespace payload_checks {

// The column positions follow size_query: size_bytes is column 0, and column 1 is read for owners
// with has_storage_key, because the other queries select a single column.
Result<OwnerSize> read_owner_size(sqlite3* db, const PayloadOwner& owner, std::string_view id) {
  auto stmt = Statement::prepare(db, owner.size_query);
  JEX_TRY(stmt);
  stmt->bind_text(1, id);
  auto rc = stmt->step();
  JEX_TRY(rc);
  if (!*rc) return std::unexpected(owner.missing(id));
  reader::Row row(stmt->get());
  OwnerSize out;
  auto size = row.opt_i64(0);
  JEX_TRY(size);
  // NULL stays an empty optional, which makes check_walked skip the size comparison.
  out.size_bytes = *size;
  if (owner.has_storage_key) {
    auto key = row.opt_text(1);
    JEX_TRY(key);
    // What counts is whether the key is NULL; its text is not kept.
    out.has_storage_key = key->has_value();
  }
  return out;
}

Result<void> check_walked(const PayloadOwner& owner, std::string_view id, const OwnerSize& size,
                          const chunk_walk::Walked& walked) {
  // This test must come first. With a storage key, size_bytes 500 and no chunk rows, the
  // comparison below would report 500 declared bytes against 0 stored and hide the real cause.
  if (walked.rows == 0 && size.has_storage_key)
    return std::unexpected(messages::payload_stored_externally(owner.chunks.kind, id));
  // The sign is tested before the cast, since -1 would become 18446744073709551615. An owner with
  // size_bytes 0 and no chunk rows passes as an empty payload.
  if (size.size_bytes &&
      (*size.size_bytes < 0 || static_cast<std::uint64_t>(*size.size_bytes) != walked.bytes))
    return std::unexpected(
        messages::payload_size_mismatch(owner.chunks.kind, id, *size.size_bytes, walked.bytes));
  return {};
}

}  // namespace payload_checks

namespace {

using payload_checks::PayloadOwner;

// A failure of the single-value layout: the SQLite error carried by a Db error.
JexError legacy_failure(JexError column_rule) {
  return JexError::db(std::move(column_rule));
}

// The owner row is read after the chunks, so for an unknown id with damaged chunks the chunk error
// is the one reported. `out` is returned once the total has passed too.
Result<Bytes> read_chunked(sqlite3* db, const PayloadOwner& owner, std::string_view id) {
  Bytes out;
  auto walked = chunk_walk::walk_checked(
      db, owner.chunks, id, [&out](std::span<const std::uint8_t> bytes) -> Result<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      });
  JEX_TRY(walked);
  auto size = payload_checks::read_owner_size(db, owner, id);
  JEX_TRY(size);
  JEX_TRY(payload_checks::check_walked(owner, id, *size, *walked));
  return out;
}

// The payload column of the version row in documents without chunk tables.
Result<Bytes> read_single_value(sqlite3* db, const PayloadOwner& owner, std::string_view id) {
  // Looking for the column first lets its absence be reported as a payload that is not stored,
  // instead of as a failed prepare.
  auto column = column_exists(db, owner.owner_table, owner.legacy_column);
  if (!column) return std::unexpected(legacy_failure(column.error()));
  if (!*column) return std::unexpected(messages::payload_not_stored(owner.chunks.kind, id));
  auto stmt = Statement::prepare(db, owner.legacy_query);
  if (!stmt) return std::unexpected(legacy_failure(stmt.error()));
  stmt->bind_text(1, id);
  auto rc = stmt->step();
  if (!rc) return std::unexpected(legacy_failure(rc.error()));
  // An id without a row is a Db error here, not the unknown-id message; the streams avoid this by
  // checking the id beforehand.
  if (!*rc) return std::unexpected(legacy_failure(reader::errors::query_returned_no_rows()));
  reader::Row row(stmt->get());
  // A NULL passes for a checkpoint and fails for a delta, as legacy_null_is_empty says.
  if (row.is_null(0) && !owner.legacy_null_is_empty)
    return std::unexpected(
        legacy_failure(reader::errors::invalid_column_type(SQLITE_NULL, 0, owner.legacy_column)));
  auto bytes = row.opt_bytes(0);
  if (!bytes) return std::unexpected(legacy_failure(bytes.error()));
  // The empty fallback applies to a NULL that the test above let through.
  return bytes->value_or(Bytes{});
}

// As in the streams, the presence of the chunk table settles the layout for the whole document,
// with no fallback per id.
Result<Bytes> read_payload(sqlite3* db, const PayloadOwner& owner, std::string_view id) {
  auto chunked = table_exists(db, owner.chunks.table);
  JEX_TRY(chunked);
  return *chunked ? read_chunked(db, owner, id) : read_single_value(db, owner, id);
}

}  // namespace

Result<Bytes> read_checkpoint_payload(sqlite3* db, std::string_view checkpoint_id) {
  return read_payload(db, payload_checks::kCheckpoint, checkpoint_id);
}

Result<Bytes> read_delta_changeset(sqlite3* db, std::string_view delta_id) {
  return read_payload(db, payload_checks::kDelta, delta_id);
}

}  // namespace jex
