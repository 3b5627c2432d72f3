// Streaming one stored payload into a byte sink or into a file (see storage/chunks/payloads.h).
#include <cerrno>
#include <cstring>
#include <optional>

#include "files/atomic_output.h"
#include "jex/byte_stream.h"
#include "jex/statement_cache.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "storage/chunks/chunk_walk.h"
#include "storage/chunks/payload_checks.h"
#include "storage/chunks/payloads.h"
#include "storage/messages.h"
#include "support/try.h"

namespace jex {

using payload_checks::PayloadOwner;

namespace {

// Handles both shapes of exists_query. The checkpoint and delta queries use SELECT EXISTS, which
// gives a row holding 0 for an unknown id; the revision query gives no row at all. The step result
// and the column value are therefore both tested before the id counts as known.
Result<void> check_exists(sqlite3* db, const PayloadOwner& owner, std::string_view id) {
  auto stmt = Statement::prepare(db, owner.exists_query);
  JEX_TRY(stmt);
  stmt->bind_text(1, id);
  auto rc = stmt->step();
  JEX_TRY(rc);
  if (*rc && sqlite3_column_int64(stmt->get(), 0) != 0) return {};
  return std::unexpected(owner.missing(id));
}

// The size is returned after write_all has succeeded, so the count stands for bytes the writer
// accepted.
Result<std::uint64_t> write_whole(ByteWriter& writer, const Bytes& bytes) {
  JEX_TRY(writer.write_all(bytes));
  return bytes.size();
}

// The stream after the existence check: checked chunks and the owner's size, or the
// single-value layout of older documents.
Result<std::uint64_t> stream_existing(sqlite3* db, const PayloadOwner& owner, std::string_view id,
                                      ByteWriter& writer) {
  // The layout is chosen by whether the table exists, not by whether this id has rows. In a
  // document with the chunk table, a payload without chunks is never looked up in the single-value
  // storage.
  auto chunked = table_exists(db, owner.chunks.table);
  JEX_TRY(chunked);
  if (*chunked) {
    // The size is read before the walk, so a missing owner row or an unreadable size_bytes fails
    // while the writer is still untouched.
    auto size = payload_checks::read_owner_size(db, owner, id);
    JEX_TRY(size);
    // Each chunk goes to the writer during the walk. The total is known at its end, so a mismatch
    // found by check_walked comes after the bytes have gone out.
    auto walked = chunk_walk::walk_checked(db, owner.chunks, id, chunk_walk::writer_sink(writer));
    JEX_TRY(walked);
    JEX_TRY(payload_checks::check_walked(owner, id, *size, *walked));
    return walked->bytes;
  }
  // kRevision has an empty legacy column and query, so revisions need their own reader here and
  // must not reach the two readers below.
  if (owner.layout == payload_checks::SingleValueLayout::Revision) {
    auto bytes = read_revision_bytes(db, id);
    JEX_TRY(bytes);
    // The result holds an optional: no stored bytes is a success that writes nothing and counts 0.
    if (!*bytes) return 0;
    return write_whole(writer, **bytes);
  }
  // These readers look for the chunk table again and, as it is absent, take their single-value
  // branch. The payload is held in memory as a whole before it is written.
  auto bytes = owner.layout == payload_checks::SingleValueLayout::Checkpoint
                   ? read_checkpoint_payload(db, id)
                   : read_delta_changeset(db, id);
  JEX_TRY(bytes);
  return write_whole(writer, *bytes);
}

// The existence check also decides the error text. Without it, an unknown checkpoint in the
// single-value layout would end as a Db error for a query without rows instead of the unknown-id
// message.
Result<std::uint64_t> stream_checked(sqlite3* db, const PayloadOwner& owner, std::string_view id,
                                     ByteWriter& writer) {
  JEX_TRY(check_exists(db, owner, id));
  return stream_existing(db, owner, id, writer);
}

// The output file of a stream: an atomic output written with the streams' error texts.
class ReplacingFile final : public ByteWriter {
 public:
  // A symbolic link at `out` is followed, so the file it names is replaced and the link
  // stays; an existing file keeps its permission bits and must be writable; a FIFO or
  // device is written in place.
  static Result<ReplacingFile> create(const std::filesystem::path& out) {
    // The later steps use the resolved target and not `out`; a rename onto `out` itself would
    // replace the link.
    auto target = plotvane::platform::follow_links(out);
    if (!target) return std::unexpected(output_error(target.error().code()));
    // If no status can be read, as for a file that does not exist yet, both checks are skipped and
    // open_output decides.
    if (auto status = plotvane::platform::file_status(*target)) {
      if (status->kind == plotvane::platform::FileKind::directory)
        return std::unexpected(output_error(EISDIR));
      // Replacing a file by rename needs write permission on its folder, not on the file, so a
      // read-only file would be replaced without this test.
      if (auto writable = plotvane::platform::check_writable(*target); !writable)
        return std::unexpected(output_error(writable.error().code()));
    }
    auto file = files::open_output(*target);
    if (!file) return std::unexpected(output_error(file.error().os_error()));
    return ReplacingFile(std::move(*file));
  }

  stream::IoResult write_all(std::span<const std::uint8_t> bytes) override {
    return stream::write_all(file_.fd(), bytes, stream::ErrorText::WithNumber);
  }

  // Must be called after the last write; until then a regular file at the target keeps its old
  // content.
  Result<void> commit() { return files::commit_output(file_, stream::ErrorText::WithNumber); }

 private:
  // Private, so that a new object comes from create() and has passed its checks.
  explicit ReplacingFile(files::AtomicOutput file) : file_(std::move(file)) {}
  static JexError output_error(int err) { return JexError::output_file(err, std::strerror(err)); }

  files::AtomicOutput file_;
};

// Checks the id, then the path text, and opens the output after both, so neither failure touches
// the disk. It then calls stream_existing directly, since the id has been checked already.
Result<std::uint64_t> stream_to_path(sqlite3* db, const PayloadOwner& owner, std::string_view id,
                                     const std::filesystem::path& output_path) {
  JEX_TRY(check_exists(db, owner, id));
  // A NUL byte would reach the system as a shorter, different name (as for session paths).
  if (!plotvane::platform::is_usable_path_text(output_path.native()))
    return std::unexpected(messages::path_contains_nul());
  // The output's failures name it.
  const auto at_output = [&](JexError e) { return std::move(e).with_path(output_path.string()); };
  auto file = ReplacingFile::create(output_path);
  if (!file) return std::unexpected(at_output(std::move(file).error()));
  // From here a database failure also carries the output path, not just failures of the file
  // itself. Returning before commit keeps a partial payload from replacing a regular file.
  auto written = stream_existing(db, owner, id, *file);
  if (!written) return std::unexpected(at_output(std::move(written).error()));
  if (auto c = file->commit(); !c) return std::unexpected(at_output(std::move(c).error()));
  return *written;
}

}  // namespace

// The public functions differ in the owner constant they pass and in whether the bytes go to a
// writer or a path; the checks and their order are shared.
Result<std::uint64_t> stream_checkpoint_data(sqlite3* db, std::string_view checkpoint_id,
                                             ByteWriter& writer) {
  return stream_checked(db, payload_checks::kCheckpoint, checkpoint_id, writer);
}

Result<std::uint64_t> stream_delta_changeset(sqlite3* db, std::string_view delta_id,
                                             ByteWriter& writer) {
  return stream_checked(db, payload_checks::kDelta, delta_id, writer);
}

Result<std::uint64_t> stream_external_file_revision(sqlite3* db, std::string_view revision_id,
                                                    ByteWriter& writer) {
  return stream_checked(db, payload_checks::kRevision, revision_id, writer);
}

Result<std::uint64_t> stream_checkpoint_data_to_path(sqlite3* db, std::string_view checkpoint_id,
                                                     const std::filesystem::path& output_path) {
  return stream_to_path(db, payload_checks::kCheckpoint, checkpoint_id, output_path);
}

Result<std::uint64_t> stream_delta_changeset_to_path(sqlite3* db, std::string_view delta_id,
                                                     const std::filesystem::path& output_path) {
  return stream_to_path(db, payload_checks::kDelta, delta_id, output_path);
}

// For a revision without bytes in the older layout the stream succeeds with 0 and is still
// committed, so the result is an empty file.
Result<std::uint64_t> stream_external_file_revision_to_path(
    sqlite3* db, std::string_view revision_id, const std::filesystem::path& output_path) {
  return stream_to_path(db, payload_checks::kRevision, revision_id, output_path);
}

}  // namespace jex
