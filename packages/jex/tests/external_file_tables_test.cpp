// Writing the external-file tables: file and revision rows as stored, the revisions' bytes as
// chunk rows, and the cases where nothing or an error comes out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jex/document.h"
#include "storage/chunks/external_files_writer.h"
#include "storage/chunks/payloads.h"
#include "storage/schema/database.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "support/fresh_document.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

// Fills maps of files, revisions and payload bytes, passes them to write_external_files on a fresh
// document's connection, and reads the tables back through SQL as text. The files map decides
// whether anything is written; the payload map is separate and its keys become the revision ids of
// the chunk rows. The fixture turns foreign keys off, and one test stores a payload that no
// revision names. The tests go from empty input through stored rows and chunk splitting to a full
// read back and the failures. This chunk size, 8 MiB, lies inside the accepted range of 4194304 to
// 16777216 bytes.
constexpr std::uint64_t kChunk = 8388608;

class ExternalFileTables : public testing::Test {
 protected:
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  // Every row of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    // A failed prepare leaves s null, so the loop below ends at once and the result is empty;
    // finalize accepts null.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      // Each value is copied into a string because SQLite's text pointer is valid only until the
      // next step.
      for (int i = 0; i < sqlite3_column_count(s); ++i)
        row.push_back(sqlite3_column_type(s, i) == SQLITE_NULL
                          ? "NULL"
                          : reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
  std::size_t count(const std::string& table) {
    return std::stoul(rows("SELECT count(*) FROM " + table)[0][0]);
  }

  // Must stay the first member: the three below are initialised from it, in declaration order.
  test::FreshDocument doc_{"external-files", test::FreshDocument::ForeignKeys::Off};
  sqlite3* db_ = doc_.get();
  const fs::path& dir_ = doc_.dir().path();
  const fs::path& path_ = doc_.path();
};

using Rows = std::vector<std::vector<std::string>>;

// Optional fields stay unset, so they come out as NULL; tests that need a real size replace the 0.
ExternalFileRevision bare_revision(std::string id) {
  ExternalFileRevision r;
  r.id = std::move(id);
  r.size_bytes = 0;
  r.mime_type = "image/png";
  r.created = 5;
  return r;
}

// The active revision is "r1" whether or not the file has such a revision.
ExternalFile bare_file(std::string id) {
  ExternalFile f;
  f.id = std::move(id);
  f.active_revision_id = "r1";
  f.updated = 7;
  return f;
}

TEST_F(ExternalFileTables, NoFilesMapWritesNothingEvenWithFilesData) {
  TextMap<Bytes> data;
  data.set("r1", Bytes(10, 1));
  // A chunk size of 1 is far below the accepted minimum, so success shows that the writer returns
  // before its range check.
  ASSERT_TRUE(write_external_files(db_, std::nullopt, data, 1 /* not looked at */));
  for (const char* t : {"external_files", "external_file_revisions", "external_file_locators",
                        "external_file_revision_chunks"})
    EXPECT_EQ(count(t), 0u) << t;
}

TEST_F(ExternalFileTables, RecordsAreStoredUnderTheirOwnIdsWithNullsForAbsentFields) {
  ExternalFile full = bare_file("file-a");
  full.version = 3;
  ExternalFileRevision r = bare_revision("rev-a1");
  r.size_bytes = 42;
  r.checksum = "sha";
  r.source_name = "a.png";
  r.message = "first";
  r.last_retrieved = 9;
  // The map key differs from the record's id on purpose: the stored row must be rev-a1, not
  // map-key-a1.
  full.revisions.set("map-key-a1", r);
  full.revisions.set("rev-a2", bare_revision("rev-a2"));
  TextMap<ExternalFile> files;
  files.set("map-key-a", full);
  files.set("file-b", bare_file("file-b"));  // no revisions
  ASSERT_TRUE(write_external_files(db_, files, std::nullopt, kChunk));

  EXPECT_EQ(rows("SELECT id, active_revision_id, updated, version FROM external_files ORDER BY id"),
            (Rows{{"file-a", "r1", "7", "3"}, {"file-b", "r1", "7", "NULL"}}));
  EXPECT_EQ(rows("SELECT id, file_id, size_bytes, checksum, source_name, mime_type, message, "
                 "created, last_retrieved FROM external_file_revisions ORDER BY id"),
            (Rows{{"rev-a1", "file-a", "42", "sha", "a.png", "image/png", "first", "5", "9"},
                  {"rev-a2", "file-a", "0", "NULL", "NULL", "image/png", "NULL", "5", "NULL"}}));
  // The declared size of 42 creates no chunks; only payload bytes do.
  EXPECT_EQ(count("external_file_revision_chunks"), 0u);
}

TEST_F(ExternalFileTables, FilesDataBecomesChunkRowsUnderItsKeys) {
  ExternalFile f = bare_file("f1");
  f.revisions.set("r1", bare_revision("r1"));
  f.revisions.set("r0", bare_revision("r0"));  // not the active revision
  TextMap<ExternalFile> files;
  files.set("f1", f);
  TextMap<Bytes> data;
  // 16777217 bytes give two full chunks at offsets 0 and 8388608, then one byte at offset
  // 16777216.
  data.set("r1", Bytes(2 * kChunk + 1, 7));
  data.set("r0", Bytes{1, 2, 3});
  data.set("orphan", Bytes{4});  // names no revision: stored all the same
  data.set("empty", Bytes{});    // no bytes: no rows
  ASSERT_TRUE(write_external_files(db_, files, data, kChunk));
  EXPECT_EQ(rows("SELECT revision_id, chunk_index, offset_bytes, size_bytes, length(data) FROM "
                 "external_file_revision_chunks ORDER BY revision_id, chunk_index"),
            (Rows{{"orphan", "0", "0", "1", "1"},
                  {"r0", "0", "0", "3", "3"},
                  {"r1", "0", "0", "8388608", "8388608"},
                  {"r1", "1", "8388608", "8388608", "8388608"},
                  {"r1", "2", "16777216", "1", "1"}}));
}

TEST_F(ExternalFileTables, WrittenBytesStreamBackFromAReadSession) {
  ExternalFile f = bare_file("f1");
  ExternalFileRevision r = bare_revision("r1");
  const Bytes bytes(kChunk + 5, 3);
  r.size_bytes = static_cast<std::int64_t>(bytes.size());
  f.revisions.set("r1", r);
  TextMap<ExternalFile> files;
  files.set("f1", f);
  TextMap<Bytes> data;
  data.set("r1", bytes);
  exec("BEGIN;");
  ASSERT_TRUE(write_external_files(db_, files, data, kChunk));
  // The commit has to come before the close, since closing a connection rolls back an open
  // transaction and the read session would find no rows.
  exec("COMMIT;");
  sqlite3_close_v2(db_);
  db_ = nullptr;

  auto session = open_for_read(path_);
  ASSERT_TRUE(session) << session.error().text();
  const fs::path out = dir_ / "r1.bin";
  // The payload is five bytes longer than a chunk, so streaming has to join two chunk rows into
  // 8388613 bytes.
  auto n = stream_payload_to_path(*session, PayloadKind::ExternalFileRevision, "r1", out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, bytes.size());
  EXPECT_EQ(fs::file_size(out), bytes.size());
}

TEST_F(ExternalFileTables, FailuresEndTheStepWithTheirTexts) {
  struct Case {
    const char* name;
    TextMap<ExternalFile> files;
    std::optional<TextMap<Bytes>> data;
    std::uint64_t chunk_size;
    std::string text;
    std::size_t file_rows;  // rows written before the failure
    std::string setup = {};
  };
  std::vector<Case> cases;
  {
    // Distinct map keys with one record id: the duplicate is found before any insert, hence 0 file
    // rows.
    Case c{"two files with one id",
           {},
           std::nullopt,
           kChunk,
           "invalid data: duplicate external file id same",
           0};
    c.files.set("a", bare_file("same"));
    c.files.set("b", bare_file("same"));
    cases.push_back(c);
  }
  {
    // Revision ids must be unique across all files, not just within one, and this too is checked
    // before any insert.
    Case c{"two revisions with one id in different files",        {}, std::nullopt, kChunk,
           "invalid data: duplicate external file revision id r", 0};
    ExternalFile a = bare_file("a");
    a.revisions.set("r", bare_revision("r"));
    ExternalFile b = bare_file("b");
    b.revisions.set("other-key", bare_revision("r"));
    c.files.set("a", a);
    c.files.set("b", b);
    cases.push_back(c);
  }
  {
    // 4194303 is one below the minimum. The range check comes after the file row is written, so 1
    // row is expected.
    Case c{"chunk size out of range",
           {},
           TextMap<Bytes>{},
           4194303,
           "invalid data: external file chunk size must be between 4194304 and 16777216 bytes, "
           "got 4194303",
           1};
    c.files.set("a", bare_file("a"));
    c.data->set("r1", Bytes{1});
    cases.push_back(c);
  }
  {
    // Keep this case last: nothing drops the trigger, so a later case that inserts revisions would
    // fail on it. ABORT undoes just the refused insert, and the file row written before it stays.
    Case c{"failed revision insert",
           {},
           std::nullopt,
           kChunk,
           "sqlite: revision refused",
           1,
           "CREATE TRIGGER refuse BEFORE INSERT ON external_file_revisions "
           "BEGIN SELECT RAISE(ABORT, 'revision refused'); END;"};
    ExternalFile a = bare_file("a");
    a.revisions.set("r", bare_revision("r"));
    c.files.set("a", a);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows an earlier case left behind, which would otherwise falsify the counts or
    // collide with the reused ids.
    exec("DELETE FROM external_files; DELETE FROM external_file_revisions;");
    if (!c.setup.empty()) exec(c.setup);
    auto r = write_external_files(db_, c.files, c.data, c.chunk_size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    // The writer does not take back rows written before a failure; undoing them is left to a
    // transaction of the caller, and this test opens none.
    EXPECT_EQ(count("external_files"), c.file_rows);
    EXPECT_EQ(count("external_file_revision_chunks"), 0u);
  }
}

}  // namespace
}  // namespace jex
