/*
 * Builds the declarations of the chunk tables from one common shape and reads their data column
 * without copying it. The owner's id is a key given at insert time, while the remaining columns
 * come from the ChunkRow itself.
 */
#include "tables/chunk_tables.h"

namespace jex::tables {

namespace {

Table<ChunkRow> chunk_table(const ChunkTableName& name) {
  using R = ChunkRow;
  return Table<R>(
      name.table, Verb::InsertOrReplace,
      {key<R>(name.owner_column, Form::Text),
       col<rule::I64, &R::chunk_index>("chunk_index", Form::Int64),
       col<rule::I64, &R::offset_bytes>("offset_bytes", Form::Int64),
       col<rule::I64, &R::size_bytes>("size_bytes", Form::Int64),
       custom<R>(
           "data", Form::Blob, [](Statement& s, int i, const R& r) { s.bind_blob(i, r.data); },
           [](const Row& row, int i, R& r) -> Result<void> {
             // Stores a borrowed view, so the bytes must be used or copied before the statement is
             // stepped again.
             JEX_TRY_ASSIGN(r.data, blob_view(row, i));
             return {};
           })});
}

}  // namespace

const Table<ChunkRow>& checkpoint_data_chunks() {
  static const Table<ChunkRow> t = chunk_table(kCheckpointDataChunks);
  return t;
}

const Table<ChunkRow>& delta_changeset_chunks() {
  static const Table<ChunkRow> t = chunk_table(kDeltaChangesetChunks);
  return t;
}

const Table<ChunkRow>& external_file_revision_chunks() {
  static const Table<ChunkRow> t = chunk_table(kExternalFileRevisionChunks);
  return t;
}

// Checks the storage class before fetching, because sqlite3_column_blob would convert a number or
// text instead of refusing it.
Result<std::span<const std::uint8_t>> blob_view(const Row& row, int i) {
  sqlite3_stmt* stmt = row.statement();
  if (sqlite3_column_type(stmt, i) != SQLITE_BLOB)
    return std::unexpected(reader::errors::invalid_column_type(sqlite3_column_type(stmt, i), i,
                                                               sqlite3_column_name(stmt, i)));
  const void* p = sqlite3_column_blob(stmt, i);
  const int n = sqlite3_column_bytes(stmt, i);
  // SQLite gives a null pointer for a zero-length BLOB, so an empty payload becomes an empty span
  // and not an error.
  if (p == nullptr || n == 0) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p),
                                       static_cast<std::size_t>(n));
}

}  // namespace jex::tables
