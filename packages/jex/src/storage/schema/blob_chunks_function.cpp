// jex_blob_chunks as an eponymous-only virtual table: the payload and chunk size are its
// hidden argument columns, each xFilter keeps one copy of the payload and the cursor walks
// it chunk by chunk, so a payload is read from the database once however many chunks it has.
#include "storage/schema/blob_chunks_function.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace jex {

namespace {

// Splits a payload into numbered rows of at most chunk_size bytes for use in SQL queries.
// Registration gives SQLite a table of callbacks: connect declares the columns, best_index makes
// both arguments reach filter in a fixed order, and filter copies the payload and sets the row
// count. After that, next only advances the index, and eof and column derive their answers from
// it. The enumerators must keep the column order of kSchema, because SQLite refers to columns by
// number.
enum Column { kChunkIndex = 0, kOffsetBytes, kSizeBytes, kData, kPayload, kChunkSize };

constexpr const char* kSchema =
    "CREATE TABLE x(chunk_index INTEGER, offset_bytes INTEGER, size_bytes INTEGER, data BLOB,"
    " payload HIDDEN, chunk_size HIDDEN)";

struct Cursor {
  // Must stay the first member: SQLite holds a pointer to it, and the callbacks cast that pointer
  // back to Cursor.
  sqlite3_vtab_cursor base{};
  sqlite3_value* payload = nullptr;  // owned copy (sqlite3_value_dup); null: no rows
  // Points into payload, so it is valid only while that copy is held; release_payload clears both
  // together.
  const unsigned char* bytes = nullptr;
  std::int64_t length = 0;
  std::int64_t chunk_size = 0;
  std::int64_t index = 0;
  std::int64_t count = 0;  // number of rows of this payload
};

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db, kSchema);
  if (rc != SQLITE_OK) return rc;
  // Restricts the table to top-level SQL; it cannot be used from triggers or views.
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  // Allocated with SQLite's allocator because disconnect releases it with sqlite3_free.
  auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (vtab == nullptr) return SQLITE_NOMEM;
  std::memset(vtab, 0, sizeof *vtab);
  *out = vtab;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab);
  return SQLITE_OK;
}

// Both hidden columns must be given by equality; the plan passes payload as argv[0] and
// chunk_size as argv[1].
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int payload = -1;
  int chunk_size = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == kPayload) {
      // The value is not available in this join order. SQLITE_CONSTRAINT rejects this plan and
      // lets the planner try another.
      if (!c.usable) return SQLITE_CONSTRAINT;
      payload = i;
    } else if (c.iColumn == kChunkSize) {
      if (!c.usable) return SQLITE_CONSTRAINT;
      chunk_size = i;
    }
  }
  // A query that leaves out either argument gets no usable plan, so filter does not have to supply
  // defaults.
  if (payload < 0 || chunk_size < 0) return SQLITE_CONSTRAINT;
  info->aConstraintUsage[payload].argvIndex = 1;
  // With omit set, SQLite need not check the equality again on each row, which would compare whole
  // payloads.
  info->aConstraintUsage[payload].omit = 1;
  info->aConstraintUsage[chunk_size].argvIndex = 2;
  info->aConstraintUsage[chunk_size].omit = 1;
  // Fixed guesses, since the payload's size is not known at planning time.
  info->estimatedCost = 10.0;
  info->estimatedRows = 10;
  return SQLITE_OK;
}

void release_payload(Cursor* cur) {
  // Freeing null is a no-op, so this also works on a new cursor or one that has no rows.
  sqlite3_value_free(cur->payload);
  cur->payload = nullptr;
  cur->bytes = nullptr;
  cur->length = 0;
  cur->count = 0;
  cur->index = 0;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cur = new (std::nothrow) Cursor();
  if (cur == nullptr) return SQLITE_NOMEM;
  *out = &cur->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* base) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  release_payload(cur);
  delete cur;
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  // SQLite may run filter repeatedly on one cursor, as in the inner loop of a join, so the
  // previous copy is freed first. The reset count of zero also makes the early returns below yield
  // no rows.
  release_payload(cur);
  if (argc < 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return SQLITE_OK;
  cur->chunk_size = sqlite3_value_int64(argv[1]);
  if (cur->chunk_size < 1) return SQLITE_OK;
  // The argument values belong to SQLite and last only for this call, while column needs the bytes
  // later.
  cur->payload = sqlite3_value_dup(argv[0]);
  if (cur->payload == nullptr) return SQLITE_NOMEM;
  cur->bytes = static_cast<const unsigned char*>(sqlite3_value_blob(cur->payload));
  cur->length = sqlite3_value_bytes(cur->payload);
  // A null pointer is normal for an empty payload, so it signals a failed allocation only when the
  // length is not zero.
  if (cur->length > 0 && cur->bytes == nullptr) return SQLITE_NOMEM;
  // An empty payload is still one (empty) chunk.
  cur->count = cur->length == 0 ? 1 : (cur->length - 1) / cur->chunk_size + 1;
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<Cursor*>(base)->index;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  return cur->index >= cur->count ? 1 : 0;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int col) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  // For 10 bytes in chunks of 4, filter sets count to 9 / 4 + 1 = 3. The last row has index 2,
  // offset 8 and size 2, because fewer than 4 bytes remain.
  const std::int64_t offset = cur->index * cur->chunk_size;
  const std::int64_t size =
      cur->length - offset < cur->chunk_size ? cur->length - offset : cur->chunk_size;
  switch (col) {
    case kChunkIndex:
      sqlite3_result_int64(ctx, cur->index);
      break;
    case kOffsetBytes:
      sqlite3_result_int64(ctx, offset);
      break;
    case kSizeBytes:
      sqlite3_result_int64(ctx, size);
      break;
    case kData:
      // An empty payload may have a null bytes pointer, which would produce SQL NULL; the
      // zero-length blob keeps data an empty blob.
      if (size == 0) {
        sqlite3_result_zeroblob(ctx, 0);
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the chunk, since the next filter or close frees the
        // buffer it points into.
        sqlite3_result_blob64(ctx, cur->bytes + offset, static_cast<sqlite3_uint64>(size),
                              SQLITE_TRANSIENT);
      }
      break;
    case kPayload:
      sqlite3_result_value(ctx, cur->payload);
      break;
    case kChunkSize:
      sqlite3_result_int64(ctx, cur->chunk_size);
      break;
    default:
      sqlite3_result_null(ctx);
      break;
  }
  return SQLITE_OK;
}

// Row ids restart at 0 for each payload, so they are unique only within one filter call.
int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = reinterpret_cast<Cursor*>(base)->index;
  return SQLITE_OK;
}

sqlite3_module make_module() {
  // Callbacks not set below stay null; without xUpdate the table is read-only.
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only
  m.xConnect = connect;
  m.xBestIndex = best_index;
  m.xDisconnect = disconnect;
  m.xDestroy = disconnect;
  m.xOpen = open_cursor;
  m.xClose = close_cursor;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  return m;
}

// SQLite keeps the pointer given at registration, so the module has static storage and outlives
// the call.
const sqlite3_module kModule = make_module();

}  // namespace

Result<void> register_blob_chunks_function(sqlite3* db) {
  int rc = sqlite3_create_module(db, "jex_blob_chunks", &kModule, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(JexError::sqlite(rc, sqlite3_errmsg(db)));
  return {};
}

}  // namespace jex
