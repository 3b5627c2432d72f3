// The export in memory (see storage/sessions/memory_export.h).
#include "storage/sessions/memory_export.h"

#include <memory>
#include <span>

#include "files/atomic_output.h"
#include "jex/byte_stream.h"
#include "sqlite/exec.h"
#include "storage/schema/database.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "support/try.h"

namespace jex {

namespace {

// Fills a SQLite database held in memory, then compresses its serialized image into a temporary
// output that the last step commits. The connection owns the image bytes, so it has to stay open
// until they are compressed.
constexpr std::size_t kOutputBufferSize = 8192;

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// The rollback journal of the write stays in memory, as an export session's does.
Result<void> write_with_memory_journal(
    sqlite3* db, const std::function<Result<void>(sqlite3*, std::size_t)>& write) {
  // Remembers whether the switch worked; a failure here doesn't stop the write, it just leaves
  // nothing to switch back.
  const bool journal = exec_batch(db, "PRAGMA journal_mode = MEMORY;").has_value();
  auto written = write(db, kSessionChunkSize);
  // SQLite can't change the journal mode inside a transaction, so the switch back is skipped when
  // the write returned with one still open.
  if (journal && sqlite3_get_autocommit(db)) (void)exec_batch(db, "PRAGMA journal_mode = DELETE;");
  return written;
}

}  // namespace

std::expected<bool, JexError> export_in_memory(
    const std::function<Result<void>(sqlite3*, std::size_t)>& write,
    const std::filesystem::path& output_path) {
  if (fresh_document_image().empty()) return false;
  JEX_TRY_ASSIGN(sqlite3 * opened, open_fresh_image_in_memory());
  std::unique_ptr<sqlite3, CloseConnection> db(opened);
  JEX_TRY(set_up_export_connection(db.get()));
  JEX_TRY(write_with_memory_journal(db.get(), write));

  // finish_export's steps, in its order.
  JEX_TRY(check_no_nul(output_path));
  const auto at_output = [&](JexError e) { return std::move(e).with_path(output_path.string()); };
  auto temp = files::open_output(output_path);
  if (!temp) return std::unexpected(at_output(std::move(temp).error()));
  // Runs before the serialization so that whatever its statements change is part of the image.
  JEX_TRY(end_export_connection(db.get()));
  sqlite3_int64 size = 0;
  // With NOCOPY the pointer leads into the connection's own memory and nothing is allocated, so
  // there is no buffer to free here.
  const unsigned char* image = sqlite3_serialize(db.get(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
  if (image == nullptr) return std::unexpected(last_sqlite_error(db.get(), SQLITE_NOMEM));
  stream::Writer writer(temp->fd(), kOutputBufferSize);
  if (auto compressed =
          compress_image(std::span<const unsigned char>(image, static_cast<std::size_t>(size)),
                         kSessionChunkSize, writer);
      !compressed) {
    return std::unexpected(at_output(std::move(compressed).error()));
  }
  // Closing the connection ends the life of `image`, so this can't move above the compression.
  db.reset();
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(at_output(flushed.error()));
  // Commits after the flush, as up to 8192 bytes may still wait in the writer's buffer.
  if (auto committed = files::commit_output(*temp, stream::ErrorText::Plain); !committed)
    return std::unexpected(at_output(std::move(committed).error()));
  return true;
}

}  // namespace jex
