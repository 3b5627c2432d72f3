// The external-file metadata readers over both table layouts.
#include "reader/external_files_reader.h"

#include <unordered_map>

#include "sqlite/statement.h"
#include "tables/file_tables.h"

namespace jex {

namespace {

using namespace reader;

// Reads file metadata from a database in one of two table layouts, chosen anew by a probe at the
// start of each public call. The full read builds a map of file records: the split path gathers
// the revisions first and then hands each group to its file, while the flat path makes a single
// revision out of the file's own row. The listing runs one query per layout and yields flat
// summaries. Rows reach the callbacks through one helper, and a column that fails to read makes
// its callback return that error.
enum class FileLayout { Split, Flat };

// A count above 0 of `external_file_revisions` selects the split layout; a failure while
// running the probe selects the flat one. Only a probe that cannot be prepared is an error.
Result<FileLayout> probe_layout(sqlite3* db) {
  JEX_TRY_ASSIGN(Statement q,
                 prepare(db,
                         "SELECT count(*) FROM main.sqlite_schema WHERE type='table' AND "
                         "name='external_file_revisions'"));
  auto n = first_row<std::int32_t>(q, [](const Row& r) { return r.i32(0); });
  return n && *n > 0 ? FileLayout::Split : FileLayout::Flat;
}

// The statement is local, so it is finished before a caller such as read_split starts its next
// query. If the prepare fails, `f` is not called.
template <class F>
Result<void> for_each(sqlite3* db, std::string_view sql, F&& f) {
  JEX_TRY_ASSIGN(Statement q, prepare(db, sql));
  return each_row(q, f);
}

// Two passes joined in memory: revisions are grouped by file id, then each file row takes its
// group. Groups that no file row takes go away with the local map on return.
Result<TextMap<ExternalFile>> read_split(sqlite3* db) {
  // file id -> its revisions, in the order the rows came.
  std::unordered_map<std::string, TextMap<ExternalFileRevision>> groups;
  // Read by hand in column order: the file id stands between declared columns.
  const auto& revisions = tables::external_file_revisions();
  static const std::string revisions_sql = revisions.select("");
  // The reads below are offsets from `id`: the file id at b + 1, the size at b + 2, up to the last
  // retrieval at b + 8. A change to the declared column order must be matched here.
  static const int b = revisions.index_of("id");
  JEX_TRY(for_each(db, revisions_sql, [&](const Row& r) -> Result<void> {
    ExternalFileRevision rev;
    JEX_TRY_ASSIGN(rev.id, r.text(b));
    JEX_TRY_ASSIGN(std::string file_id, r.text(b + 1));
    JEX_TRY_ASSIGN(rev.size_bytes, r.i64(b + 2));
    JEX_TRY_ASSIGN(rev.checksum, r.opt_text(b + 3));
    JEX_TRY_ASSIGN(rev.source_name, r.opt_text(b + 4));
    JEX_TRY_ASSIGN(rev.mime_type, r.text(b + 5));
    JEX_TRY_ASSIGN(rev.message, r.opt_text(b + 6));
    JEX_TRY_ASSIGN(rev.created, r.i64(b + 7));
    JEX_TRY_ASSIGN(rev.last_retrieved, r.opt_i64(b + 8));
    // Copied first, because `rev` is moved away in the same call that needs its id as the key.
    std::string key = rev.id;
    groups[file_id].set(std::move(key), std::move(rev));
    return {};
  }));
  TextMap<ExternalFile> files;
  const auto& table = tables::external_files();
  static const std::string files_sql = table.select("");
  JEX_TRY(for_each(db, files_sql, [&](const Row& r) -> Result<void> {
    ExternalFile f;
    JEX_TRY(table.read(r, f));
    // A file without revisions skips this and is still added to the result.
    if (auto it = groups.find(f.id); it != groups.end()) {
      f.revisions = std::move(it->second);
      groups.erase(it);
    }
    std::string key = f.id;
    files.set(std::move(key), std::move(f));
    return {};
  }));
  return files;
}

Result<TextMap<ExternalFile>> read_flat(sqlite3* db) {
  TextMap<ExternalFile> files;
  // SQLite works out the length itself, so the bytes are never fetched as a column.
  JEX_TRY(for_each(db,
                   "SELECT id, mime_type, length(data), created, last_retrieved, version FROM "
                   "main.external_files",
                   [&](const Row& r) -> Result<void> {
                     ExternalFile f;
                     ExternalFileRevision rev;
                     JEX_TRY_ASSIGN(f.id, r.text(0));
                     JEX_TRY_ASSIGN(rev.mime_type, r.text(1));
                     // length() of a null is null, so the size is read as optional and becomes 0
                     // below.
                     JEX_TRY_ASSIGN(auto size, r.opt_i64(2));
                     JEX_TRY_ASSIGN(rev.created, r.i64(3));
                     JEX_TRY_ASSIGN(rev.last_retrieved, r.opt_i64(4));
                     JEX_TRY_ASSIGN(f.version, r.opt_i32(5));
                     // A file "a" gets the revision "a_rev1", which is also its active one. The
                     // fields taken from `rev` must be set before it is moved into the map.
                     rev.id = f.id + "_rev1";
                     rev.size_bytes = size.value_or(0);
                     f.active_revision_id = rev.id;
                     f.updated = rev.created;
                     std::string rev_key = rev.id;
                     f.revisions.set(std::move(rev_key), std::move(rev));
                     std::string key = f.id;
                     files.set(std::move(key), std::move(f));
                     return {};
                   }));
  return files;
}

}  // namespace

Result<TextMap<ExternalFile>> read_external_files(sqlite3* db) {
  JEX_TRY_ASSIGN(FileLayout layout, probe_layout(db));
  return layout == FileLayout::Split ? read_split(db) : read_flat(db);
}

Result<std::vector<ExternalFileMeta>> list_external_file_metas(sqlite3* db) {
  JEX_TRY_ASSIGN(FileLayout layout, probe_layout(db));
  std::vector<ExternalFileMeta> out;
  if (layout == FileLayout::Split) {
    // A null active id equals nothing in the join, so such a file is left out too, and column 1
    // can be read as required text.
    JEX_TRY(for_each(db,
                     "SELECT f.id, f.active_revision_id, r.mime_type, r.created, "
                     "r.last_retrieved, f.version\n"
                     "             FROM main.external_files f\n"
                     "             JOIN main.external_file_revisions r ON r.id = "
                     "f.active_revision_id",
                     [&](const Row& r) -> Result<void> {
                       ExternalFileMeta m;
                       JEX_TRY_ASSIGN(m.id, r.text(0));
                       JEX_TRY_ASSIGN(std::string active, r.text(1));
                       m.active_revision_id = std::move(active);
                       JEX_TRY_ASSIGN(m.mime_type, r.text(2));
                       JEX_TRY_ASSIGN(m.created, r.i64(3));
                       JEX_TRY_ASSIGN(m.last_retrieved, r.opt_i64(4));
                       JEX_TRY_ASSIGN(m.version, r.opt_i32(5));
                       out.push_back(std::move(m));
                       return {};
                     }));
  } else {
    JEX_TRY(for_each(
        db, "SELECT id, mime_type, created, last_retrieved, version FROM main.external_files",
        [&](const Row& r) -> Result<void> {
          // Unlike read_flat, this sets no active revision id.
          ExternalFileMeta m;
          JEX_TRY_ASSIGN(m.id, r.text(0));
          JEX_TRY_ASSIGN(m.mime_type, r.text(1));
          JEX_TRY_ASSIGN(m.created, r.i64(2));
          JEX_TRY_ASSIGN(m.last_retrieved, r.opt_i64(3));
          JEX_TRY_ASSIGN(m.version, r.opt_i32(4));
          out.push_back(std::move(m));
          return {};
        }));
  }
  return out;
}

}  // namespace jex
