// Writing external_files, external_file_revisions and the revisions' chunk rows
// (see storage/chunks/external_files_writer.h).
#include "storage/chunks/external_files_writer.h"

#include <string_view>
#include <unordered_set>

#include "jex/statement_cache.h"
#include "storage/chunks/chunks.h"
#include "storage/chunks/payloads.h"
#include "storage/messages.h"
#include "support/try.h"
#include "tables/file_tables.h"

namespace jex {

namespace {

// Two records with one id would leave only the row written last.
Result<void> check_unique_ids(const TextMap<ExternalFile>& files) {
  // Both sets hold views into the id strings of `files`, which stays unchanged for the whole call,
  // so no id is copied.
  std::unordered_set<std::string_view> file_ids;
  std::unordered_set<std::string_view> revision_ids;
  for (const auto& [key, file] : files) {
    // The map key plays no part here. Entries under the keys "x" and "y" whose records both carry
    // the id "f1" are refused.
    if (!file_ids.insert(file.id).second)
      return std::unexpected(messages::duplicate_external_file_id(file.id));
    // The revision set spans all files: a revision "r1" under one file and again under another is
    // a duplicate.
    for (const auto& [revision_key, revision] : file.revisions)
      if (!revision_ids.insert(revision.id).second)
        return std::unexpected(messages::duplicate_external_file_revision_id(revision.id));
  }
  return {};
}

Result<void> write_rows(sqlite3* db, const TextMap<ExternalFile>& files) {
  const auto& file_table = tables::external_files();
  const auto& revision_table = tables::external_file_revisions();
  // Each statement is prepared once and bound anew for every row of its table.
  auto file_row = Statement::prepare(db, file_table.insert_text());
  JEX_TRY(file_row);
  auto revision_row = Statement::prepare(db, revision_table.insert_text());
  JEX_TRY(revision_row);

  for (const auto& [key, file] : files) {
    file_table.bind(*file_row, file, {});
    JEX_TRY(file_row->run());
    // A revision does not take its owner from its own record; the parent's id goes to bind as a
    // separate key value, and it is the file's own id, not the map key.
    const tables::KeyValue file_id[] = {file.id};
    for (const auto& [revision_key, revision] : file.revisions) {
      revision_table.bind(*revision_row, revision, file_id);
      JEX_TRY(revision_row->run());
    }
  }
  return {};
}

}  // namespace

Result<void> write_external_files(sqlite3* db, const std::optional<TextMap<ExternalFile>>& files,
                                  const std::optional<TextMap<Bytes>>& files_data,
                                  std::uint64_t chunk_size) {
  if (!files) return {};
  // The check runs before the first insert, so a duplicate id is reported with no row written.
  JEX_TRY(check_unique_ids(*files));
  JEX_TRY(write_rows(db, *files));
  // The metadata rows are already in place here, so a document without files data keeps its
  // revisions and gets no chunk rows.
  if (!files_data) return {};
  for (const auto& [revision_id, bytes] : *files_data) {
    auto written = write_chunks(db, REVISION_CHUNKS, revision_id, bytes, chunk_size);
    JEX_TRY(written);
  }
  return {};
}

}  // namespace jex
