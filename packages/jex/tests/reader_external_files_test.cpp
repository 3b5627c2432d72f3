// The external-file metadata readers on hand-made connections, in the split layout of the
// current schema and in the older flat layout whose external_files row holds the bytes.
#include <gtest/gtest.h>

#include "reader/external_files_reader.h"
#include "reader_fixture.h"

namespace jex::reader_test {
namespace {

// ReaderTest gives each test a fresh in-memory database with the split tables already made, so a
// test works in that layout until it calls make_flat. Foreign keys are off there, which lets the
// tests store files and revisions that point to nothing.
class ExternalFilesReader : public ReaderTest {
 protected:
  // Replaces the split tables by the flat layout.
  void make_flat() {
    // Stored rows go with the dropped tables, so this has to run before a test inserts. The column
    // order matters too: the flat test inserts by position and expects mime_type at index 1.
    exec(
        "DROP TABLE external_file_revision_chunks; DROP TABLE external_file_revisions;"
        "DROP TABLE external_files;"
        "CREATE TABLE external_files (id TEXT PRIMARY KEY, mime_type, data BLOB, created, "
        "last_retrieved, version)");
  }
};

TEST_F(ExternalFilesReader, EmptyDocumentHasNoFiles) {
  // A table without rows is a successful, empty result, unlike a missing table, which the last
  // test expects to be an error.
  auto files = read_external_files(db());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_TRUE(files->empty());
  auto metas = list_external_file_metas(db());
  ASSERT_TRUE(metas);
  EXPECT_TRUE(metas->empty());
}

TEST_F(ExternalFilesReader, SplitLayoutGroupsRevisionsByFile) {
  // f1 owns r1 and r2 and has r2 active, f2 names a revision that is not stored, and the third
  // revision names a file that is not stored.
  exec(
      "INSERT INTO external_files (id, active_revision_id, updated, version) VALUES"
      " ('f1', 'r2', 50, 3), ('f2', 'missing', 60, NULL);"
      "INSERT INTO external_file_revisions (id, file_id, size_bytes, checksum, source_name,"
      " mime_type, message, created, last_retrieved) VALUES"
      " ('r1', 'f1', 10, 'c1', 'a.png', 'image/png', NULL, 1, NULL),"
      " ('r2', 'f1', 20, NULL, NULL, 'image/jpeg', 'm', 2, 9),"
      " ('orphan', 'nobody', 1, NULL, NULL, 'x/y', NULL, 3, NULL);");
  auto files = read_external_files(db());
  ASSERT_TRUE(files) << files.error().text();
  // The orphan revision neither adds a file nor fails the read.
  ASSERT_EQ(files->size(), 2u);
  const ExternalFile* f1 = files->find("f1");
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->active_revision_id, "r2");
  EXPECT_EQ(f1->updated, 50);
  EXPECT_EQ(f1->version, 3);
  ASSERT_EQ(f1->revisions.size(), 2u);
  ExternalFileRevision r1{"r1",         10, "c1",         "a.png",     "image/png",
                          std::nullopt, 1,  std::nullopt, std::nullopt};
  EXPECT_EQ(*f1->revisions.find("r1"), r1);
  EXPECT_EQ(f1->revisions.find("r2")->last_retrieved, 9);
  const ExternalFile* f2 = files->find("f2");
  ASSERT_TRUE(f2);
  EXPECT_TRUE(f2->revisions.empty());
  EXPECT_FALSE(f2->version);

  // An entry combines two rows: the mime type, 2 and 9 come from revision r2, the version 3 from
  // the file row.
  auto metas = list_external_file_metas(db());
  ASSERT_TRUE(metas) << metas.error().text();
  // f2's active revision row is missing, so the join leaves it out.
  EXPECT_EQ(*metas, (std::vector<ExternalFileMeta>{{"f1", "r2", "image/jpeg", 2, 9, 3}}));
}

TEST_F(ExternalFilesReader, SplitLayoutRejectsAnOutOfRangeVersion) {
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds, so the read has to fail
  // rather than wrap the value.
  exec(
      "INSERT INTO external_files (id, active_revision_id, updated, version) VALUES"
      " ('f', 'r', 1, 2147483648)");
  auto files = read_external_files(db());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "sqlite: Integer 2147483648 out of range at index 3");
}

TEST_F(ExternalFilesReader, FlatLayoutGivesOneRevisionPerFile) {
  make_flat();
  exec(
      "INSERT INTO external_files VALUES ('f', 'image/png', x'010203', 7, 8, NULL),"
      " ('g', 'text/plain', NULL, 9, NULL, 4)");
  auto files = read_external_files(db());
  ASSERT_TRUE(files) << files.error().text();
  const ExternalFile* f = files->find("f");
  ASSERT_TRUE(f);
  // A flat row has no revision id, so the reader builds one from the file's id and "_rev1". The
  // row's created value, 7, serves as the file's updated time as well.
  EXPECT_EQ(f->active_revision_id, "f_rev1");
  EXPECT_EQ(f->updated, 7);
  ExternalFileRevision rev{"f_rev1", 3, std::nullopt, std::nullopt, "image/png", std::nullopt,
                           7,        8, std::nullopt};
  ASSERT_EQ(f->revisions.size(), 1u);
  EXPECT_EQ(*f->revisions.find("f_rev1"), rev);
  // NULL data counts as zero bytes, where the three bytes of f gave a size of 3.
  EXPECT_EQ(files->find("g")->revisions.find("g_rev1")->size_bytes, 0);
  EXPECT_EQ(files->find("g")->version, 4);

  auto metas = list_external_file_metas(db());
  ASSERT_TRUE(metas) << metas.error().text();
  ASSERT_EQ(metas->size(), 2u);
  // The listing leaves the revision id empty for a flat row, although the full read makes one up.
  EXPECT_FALSE((*metas)[0].active_revision_id);
  // One bad row fails the whole read: f is still intact, yet no files come back.
  exec("UPDATE external_files SET mime_type = NULL WHERE id = 'g'");
  auto bad = read_external_files(db());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "sqlite: Invalid column type Null at index: 1, name: mime_type");
}

TEST_F(ExternalFilesReader, MissingFilesTableIsAnError) {
  exec(
      "DROP TABLE external_file_revision_chunks; DROP TABLE external_file_revisions;"
      "DROP TABLE external_files;");
  auto files = read_external_files(db());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "sqlite: no such table: external_files");
}

}  // namespace
}  // namespace jex::reader_test
