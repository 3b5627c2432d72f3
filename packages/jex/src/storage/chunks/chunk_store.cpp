// Writing, reading and streaming the rows of the chunk tables (see storage/chunks/chunks.h).
#include <fmt/format.h>

#include <limits>

#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "sqlite/exec.h"
#include "sqlite/read_ahead_vfs.h"
#include "storage/chunks/chunk_walk.h"
#include "storage/chunks/chunks.h"
#include "storage/messages.h"
#include "support/try.h"

namespace jex {

namespace {

constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

using tables::blob_view;

// Joins a revision's chunk BLOBs in index order without checks.
Result<std::uint64_t> walk_revision_unchecked(sqlite3* db, std::string_view revision_id,
                                              const chunk_walk::ChunkSink& sink) {
  auto stmt = Statement::prepare(
      db, fmt::format("SELECT data FROM main.{} WHERE {} = ?1 ORDER BY chunk_index",
                      REVISION_CHUNKS.table, REVISION_CHUNKS.key_column));
  JEX_TRY(stmt);
  stmt->bind_text(1, revision_id);
  std::uint64_t total = 0;
  for (;;) {
    auto rc = stmt->step();
    JEX_TRY(rc);
    if (!*rc) break;
    reader::Row row(stmt->get());
    auto data = blob_view(row, 0);
    JEX_TRY(data);
    JEX_TRY(sink(*data));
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

// The declared SELECT list with the data loaded for the owner's rows only (same position,
// same name), then the column that places a row before (-1), at (0) or after (1) the walked
// owner; that column comes right after the declared ones.
std::string walk_columns(const ChunkTable& table) {
  std::string list;
  for (const tables::Column<tables::ChunkRow>& c : table.declared().columns()) {
    if (!c.selected) continue;
    if (!list.empty()) list += ", ";
    if (c.form == tables::Form::Blob)
      list += fmt::format("CASE WHEN {0} = ?1 THEN {1} END AS {1}", table.key_column, c.name);
    else
      list += c.name;
  }
  return list + fmt::format(", CASE WHEN {0} = ?1 THEN 0 WHEN {0} < ?1 THEN -1 ELSE 1 END",
                            table.key_column);
}

Result<Statement> walk_statement(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                 Start start) {
  // Table and column names come from the fixed descriptors, never from outside input.
  auto stmt = Statement::prepare(
      db, fmt::format("SELECT {2} FROM main.{0}{3} ORDER BY {1}, chunk_index", table.table,
                      table.key_column, walk_columns(table),
                      start == Start::Seek ? fmt::format(" WHERE {} >= ?1", table.key_column)
                                           : std::string()));
  JEX_TRY(stmt);
  stmt->bind_text(1, owner_id);
  return std::move(*stmt);
}

}  // namespace

Result<Walked> walk_checked(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                            const ChunkSink& sink) {
  const tables::Table<tables::ChunkRow>& declared = table.declared();
  const int owner_place = declared.select_count();
  // The chunks' overflow pages are read a window at a time, not one system call each.
  const ScopedReadAhead read_ahead(db);
  auto stmt = walk_statement(db, table, owner_id, Start::Scan);
  JEX_TRY(stmt);

  Walked walked;
  std::uint64_t expected_index = 0;
  int skipped = 0;
  for (;;) {
    auto rc = stmt->step();
    JEX_TRY(rc);
    if (!*rc) break;
    const sqlite3_int64 place = sqlite3_column_int64(stmt->get(), owner_place);
    if (place < 0) {
      if (++skipped > kScanLimit) {
        stmt = walk_statement(db, table, owner_id, Start::Seek);
        JEX_TRY(stmt);
      }
      continue;
    }
    if (place > 0) break;
    tables::ChunkRow chunk;
    JEX_TRY(declared.read(reader::Row(stmt->get()), chunk));

    const std::int64_t index = chunk.chunk_index;
    const std::int64_t offset = chunk.offset_bytes;
    const std::int64_t size = chunk.size_bytes;
    if (index < 0 || static_cast<std::uint64_t>(index) != expected_index)
      return std::unexpected(
          messages::chunk_index_mismatch(table.kind, owner_id, expected_index, index));
    if (offset < 0 || static_cast<std::uint64_t>(offset) != walked.bytes)
      return std::unexpected(
          messages::chunk_offset_mismatch(table.kind, owner_id, walked.bytes, offset));
    if (size < 0 || static_cast<std::uint64_t>(size) != chunk.data.size())
      return std::unexpected(
          messages::chunk_size_mismatch(table.kind, owner_id, index, size, chunk.data.size()));
    JEX_TRY(sink(chunk.data));
    const auto n = static_cast<std::uint64_t>(size);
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
    return std::unexpected(
        messages::chunk_size_out_of_range(kMinChunkSize, kMaxChunkSize, chunk_size));
  return {};
}

Result<std::uint64_t> write_chunks(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                   std::span<const std::uint8_t> payload,
                                   std::uint64_t chunk_size) {
  JEX_TRY(validate_chunk_size(chunk_size));

  auto del = Statement::prepare(
      db, fmt::format("DELETE FROM main.{} WHERE {} = ?1", table.table, table.key_column));
  JEX_TRY(del);
  del->bind_text(1, owner_id);
  JEX_TRY(del->run());

  const tables::Table<tables::ChunkRow>& declared = table.declared();
  auto ins = Statement::prepare(db, declared.insert_text());
  JEX_TRY(ins);
  const tables::KeyValue owner[] = {owner_id};

  std::uint64_t written = 0;
  std::uint64_t index = 0;
  while (written < payload.size()) {
    const std::uint64_t n = std::min<std::uint64_t>(payload.size() - written, chunk_size);
    if (index > kI64Max)
      return std::unexpected(messages::chunk_index_overflow(table.kind, owner_id));
    if (written > kI64Max)
      return std::unexpected(messages::chunk_offset_overflow(table.kind, owner_id));
    declared.bind(*ins,
                  {static_cast<std::int64_t>(index), static_cast<std::int64_t>(written),
                   static_cast<std::int64_t>(n), payload.subspan(written, n)},
                  owner);
    JEX_TRY(ins->run());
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
  JEX_TRY(walked);
  return walked->bytes;
}

Result<std::uint64_t> copy_chunks_to_writer(sqlite3* db, const ChunkTable& table,
                                            std::string_view owner_id, ByteWriter& writer) {
  auto walked = chunk_walk::walk_checked(db, table, owner_id, chunk_walk::writer_sink(writer));
  JEX_TRY(walked);
  return walked->bytes;
}

Result<Bytes> concat_revision_chunks(sqlite3* db, std::string_view revision_id) {
  Bytes out;
  auto total = walk_revision_unchecked(db, revision_id,
                                       [&out](std::span<const std::uint8_t> bytes) -> Result<void> {
                                         out.insert(out.end(), bytes.begin(), bytes.end());
                                         return {};
                                       });
  JEX_TRY(total);
  return out;
}

Result<std::uint64_t> copy_revision_chunks_to_writer(sqlite3* db, std::string_view revision_id,
                                                     ByteWriter& writer) {
  return walk_revision_unchecked(db, revision_id, chunk_walk::writer_sink(writer));
}

Result<std::optional<Bytes>> read_revision_bytes(sqlite3* db, std::string_view revision_id) {
  auto separate = table_exists(db, "external_file_revision_data");
  JEX_TRY(separate);
  auto stmt = Statement::prepare(
      db, *separate ? "SELECT data FROM main.external_file_revision_data WHERE revision_id = ?1"
                    : "SELECT data FROM main.external_file_revisions WHERE id = ?1");
  JEX_TRY(stmt);
  stmt->bind_text(1, revision_id);
  auto rc = stmt->step();
  JEX_TRY(rc);
  if (!*rc) return std::optional<Bytes>{};
  reader::Row row(stmt->get());
  auto data = blob_view(row, 0);
  JEX_TRY(data);
  return std::optional<Bytes>(Bytes(data->begin(), data->end()));
}

}  // namespace jex
