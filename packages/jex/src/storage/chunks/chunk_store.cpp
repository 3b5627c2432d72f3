// Writing, reading and streaming the rows of the chunk tables (see storage/chunks/chunks.h).
#include <fmt/format.h>

#include <limits>

#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "storage/chunks/chunk_walk.h"
#include "storage/chunks/chunks.h"
#include "sqlite/exec.h"
#include "storage/messages.h"

namespace jex {

namespace {

constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::unexpected<JexError> sqlite_failure(SqliteError e) {
  return std::unexpected(JexError::sqlite(std::move(e)));
}

// Column rules: integers must be INTEGER, the data a BLOB (NULL included is a type error).
Result<std::int64_t> int_column(const reader::Row& row, int i) {
  return row.i64(i);
}

Result<std::span<const std::uint8_t>> blob_column(const reader::Row& row, int i) {
  sqlite3_stmt* stmt = row.statement();
  if (sqlite3_column_type(stmt, i) != SQLITE_BLOB)
    return std::unexpected(reader::errors::invalid_column_type(sqlite3_column_type(stmt, i), i,
                                                               sqlite3_column_name(stmt, i)));
  const void* p = sqlite3_column_blob(stmt, i);
  const int n = sqlite3_column_bytes(stmt, i);
  if (p == nullptr || n == 0) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p),
                                       static_cast<std::size_t>(n));
}

// Joins a revision's chunk BLOBs in index order without checks.
Result<std::uint64_t> walk_revision_unchecked(sqlite3* db, std::string_view revision_id,
                                              const chunk_walk::ChunkSink& sink) {
  auto stmt =
      Statement::prepare(db,
                         "SELECT data FROM external_file_revision_chunks WHERE revision_id = ?1 "
                         "ORDER BY chunk_index");
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind_text(1, revision_id);
  std::uint64_t total = 0;
  for (;;) {
    auto rc = stmt->step();
    if (!rc) return sqlite_failure(rc.error());
    if (!*rc) break;
    reader::Row row(stmt->get());
    auto data = blob_column(row, 0);
    if (!data) return std::unexpected(data.error());
    if (auto s = sink(*data); !s) return std::unexpected(s.error());
    if (data->size() > std::numeric_limits<std::uint64_t>::max() - total)
      return std::unexpected(messages::payload_size_overflow(REVISION_CHUNKS.kind, revision_id));
    total += data->size();
  }
  return total;
}

}  // namespace

namespace chunk_walk {

namespace {

// The chunk tables are WITHOUT ROWID: a row's key is the whole row, and SQLite compares a
// key that spills onto overflow pages by reading it whole. Neither statement below compares
// a key per row (an equality range would, reading every chunk twice): both run to the end
// of the table, and the walk stops at the first row of a later owner, whose data is never
// loaded. The seek still compares a few keys on its way down the tree, so a walk first
// steps from the table's start over at most kScanLimit rows of earlier owners (no key is
// compared, no data loaded) and seeks only past those. Either way the rows and their order
// are those of "WHERE owner = ?1 ORDER BY chunk_index".
enum class Start { Scan, Seek };
constexpr int kScanLimit = 64;
// The column that places a row before (-1), at (0) or after (1) the walked owner.
constexpr int kOwnerPlace = 4;

Result<Statement> walk_statement(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                 Start start) {
  // Table and column names come from the fixed descriptors, never from outside input.
  auto stmt = Statement::prepare(
      db, fmt::format("SELECT chunk_index, offset_bytes, size_bytes, CASE WHEN {1} = ?1 THEN data "
                      "END AS data, CASE WHEN {1} = ?1 THEN 0 WHEN {1} < ?1 THEN -1 ELSE 1 END "
                      "FROM {0}{2} ORDER BY {1}, chunk_index",
                      table.table, table.key_column,
                      start == Start::Seek ? fmt::format(" WHERE {} >= ?1", table.key_column)
                                           : std::string()));
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind_text(1, owner_id);
  return std::move(*stmt);
}

}  // namespace

Result<Walked> walk_checked(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                            const ChunkSink& sink) {
  auto stmt = walk_statement(db, table, owner_id, Start::Scan);
  if (!stmt) return std::unexpected(stmt.error());

  Walked walked;
  std::uint64_t expected_index = 0;
  int skipped = 0;
  for (;;) {
    auto rc = stmt->step();
    if (!rc) return sqlite_failure(rc.error());
    if (!*rc) break;
    const sqlite3_int64 place = sqlite3_column_int64(stmt->get(), kOwnerPlace);
    if (place < 0) {
      if (++skipped > kScanLimit) {
        stmt = walk_statement(db, table, owner_id, Start::Seek);
        if (!stmt) return std::unexpected(stmt.error());
      }
      continue;
    }
    if (place > 0) break;
    reader::Row row(stmt->get());
    auto index = int_column(row, 0);
    if (!index) return std::unexpected(index.error());
    auto offset = int_column(row, 1);
    if (!offset) return std::unexpected(offset.error());
    auto size = int_column(row, 2);
    if (!size) return std::unexpected(size.error());
    auto data = blob_column(row, 3);
    if (!data) return std::unexpected(data.error());

    if (*index < 0 || static_cast<std::uint64_t>(*index) != expected_index)
      return std::unexpected(
          messages::chunk_index_mismatch(table.kind, owner_id, expected_index, *index));
    if (*offset < 0 || static_cast<std::uint64_t>(*offset) != walked.bytes)
      return std::unexpected(
          messages::chunk_offset_mismatch(table.kind, owner_id, walked.bytes, *offset));
    if (*size < 0 || static_cast<std::uint64_t>(*size) != data->size())
      return std::unexpected(
          messages::chunk_size_mismatch(table.kind, owner_id, *index, *size, data->size()));
    if (auto s = sink(*data); !s) return std::unexpected(s.error());
    const auto n = static_cast<std::uint64_t>(*size);
    if (n > std::numeric_limits<std::uint64_t>::max() - walked.bytes)
      return std::unexpected(messages::payload_size_overflow(table.kind, owner_id));
    walked.bytes += n;
    ++walked.rows;
    ++expected_index;
  }
  return walked;
}

}  // namespace chunk_walk

Result<void> validate_chunk_size(std::uint64_t chunk_size) {
  if (chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize)
    return std::unexpected(messages::chunk_size_out_of_range(kMinChunkSize, kMaxChunkSize, chunk_size));
  return {};
}

Result<std::uint64_t> write_chunks(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                   std::span<const std::uint8_t> payload,
                                   std::uint64_t chunk_size) {
  if (auto v = validate_chunk_size(chunk_size); !v) return std::unexpected(v.error());

  auto del = Statement::prepare(
      db, fmt::format("DELETE FROM {} WHERE {} = ?1", table.table, table.key_column));
  if (!del) return sqlite_failure(del.error());
  del->bind_text(1, owner_id);
  if (auto r = del->run(); !r) return sqlite_failure(r.error());

  auto ins = Statement::prepare(
      db, fmt::format("INSERT OR REPLACE INTO {} ({}, chunk_index, offset_bytes, size_bytes, "
                      "data) VALUES (?1, ?2, ?3, ?4, ?5)",
                      table.table, table.key_column));
  if (!ins) return sqlite_failure(ins.error());

  std::uint64_t written = 0;
  std::uint64_t index = 0;
  while (written < payload.size()) {
    const std::uint64_t n = std::min<std::uint64_t>(payload.size() - written, chunk_size);
    if (index > kI64Max)
      return std::unexpected(messages::chunk_index_overflow(table.kind, owner_id));
    if (written > kI64Max)
      return std::unexpected(messages::chunk_offset_overflow(table.kind, owner_id));
    ins->bind_text(1, owner_id)
        .bind_int(2, static_cast<std::int64_t>(index))
        .bind_int(3, static_cast<std::int64_t>(written))
        .bind_int(4, static_cast<std::int64_t>(n))
        .bind_blob(5, payload.subspan(written, n));
    if (auto r = ins->run(); !r) return sqlite_failure(r.error());
    written += n;
    ++index;
  }
  return written;
}

Result<std::uint64_t> read_chunks(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                  Bytes& out) {
  auto walked = chunk_walk::walk_checked(
      db, table, owner_id, [&out](std::span<const std::uint8_t> bytes) -> Result<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return walked->bytes;
}

Result<std::uint64_t> copy_chunks_to_writer(sqlite3* db, const ChunkTable& table,
                                            std::string_view owner_id, ByteWriter& writer) {
  auto walked = chunk_walk::walk_checked(db, table, owner_id, chunk_walk::writer_sink(writer));
  if (!walked) return std::unexpected(walked.error());
  return walked->bytes;
}

Result<Bytes> concat_revision_chunks(sqlite3* db, std::string_view revision_id) {
  Bytes out;
  auto total = walk_revision_unchecked(db, revision_id,
                                       [&out](std::span<const std::uint8_t> bytes) -> Result<void> {
                                         out.insert(out.end(), bytes.begin(), bytes.end());
                                         return {};
                                       });
  if (!total) return std::unexpected(total.error());
  return out;
}

Result<std::uint64_t> copy_revision_chunks_to_writer(sqlite3* db, std::string_view revision_id,
                                                     ByteWriter& writer) {
  return walk_revision_unchecked(db, revision_id, chunk_walk::writer_sink(writer));
}

Result<std::optional<Bytes>> read_revision_bytes(sqlite3* db, std::string_view revision_id) {
  auto separate = table_exists(db, "external_file_revision_data");
  if (!separate) return sqlite_failure(separate.error());
  auto stmt = Statement::prepare(
      db, *separate ? "SELECT data FROM external_file_revision_data WHERE revision_id = ?1"
                    : "SELECT data FROM external_file_revisions WHERE id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind_text(1, revision_id);
  auto rc = stmt->step();
  if (!rc) return sqlite_failure(rc.error());
  if (!*rc) return std::optional<Bytes>{};
  reader::Row row(stmt->get());
  auto data = blob_column(row, 0);
  if (!data) return std::unexpected(data.error());
  return std::optional<Bytes>(Bytes(data->begin(), data->end()));
}

}  // namespace jex
