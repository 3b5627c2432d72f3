// The door's private copy of a document's stored database: a plain file copied byte for byte
// whatever it holds, a gzip file expanded only as one whole member, everything else no
// document; the document never written, the working file gone with the copy unless the
// caller named it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jex/document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

// Builds the database at `path` only to get its bytes: the connection is closed before the read,
// so SQLite is finished with the file, and the file is then removed, leaving the folder to the
// rows.
Bytes small_database(const fs::path& path) {
  sqlite3* db = test::open_raw(path);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('a');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Bytes bytes = test::read_bytes(path);
  fs::remove(path);
  return bytes;
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PrivateCopy, CopiesPlainBytesExpandsOneWholeMemberAndCallsTheRestNoDocument) {
  test::PrivateTmpdir tmp;
  ScratchDir dir("private-copy");
  const Bytes database = small_database(dir / "made.sqlite");
  const Bytes gz = test::gzip_bytes(database);
  // A gzip member ends in eight bytes, the CRC-32 and then the length, so size() - 8 is the first
  // CRC byte. Flipping one bit there leaves the compressed data and the length intact, and only
  // the checksum can give the damage away.
  Bytes bad_checksum = gz;
  bad_checksum[bad_checksum.size() - 8] ^= 1;
  const Bytes some_text = test::to_bytes("not a database at all");

  // One document and its expected outcome. `form` counts only when `copied` is set, `step` and
  // `os_error` only when it is not.
  struct Row {
    std::string name;
    std::optional<Bytes> file;    // nullopt: made below (or missing)
    std::optional<Bytes> copied;  // the working file's bytes; nullopt: the open fails
    DocumentForm form = DocumentForm::Plain;
    std::optional<OpenStep> step{};  // the failure's step (nullopt: an Io error of its own)
    int os_error = 0;
  };
  // Plain text and raw deflate data are copied as they stand, since only gzip is expanded. cut.jex
  // loses three bytes, so its trailer keeps five of eight while the compressed data is whole.
  const std::vector<Row> rows = {
      {"plain.jex", database, database},
      {"text.jex", some_text, some_text},
      {"deflate.jex", test::raw_deflate_bytes(database), test::raw_deflate_bytes(database)},
      {"gzip.jex", gz, database, DocumentForm::Gzip},
      {"two-members.jex", joined(gz, gz), std::nullopt, {}, OpenStep::NotDocument},
      {"byte-after.jex", joined(gz, {0}), std::nullopt, {}, OpenStep::NotDocument},
      {"bad-checksum.jex", bad_checksum, std::nullopt, {}, OpenStep::NotDocument},
      {"cut.jex", Bytes(gz.begin(), gz.end() - 3), std::nullopt, {}, OpenStep::NotDocument},
      {"gzip-of-nothing.jex", test::gzip_bytes({}), std::nullopt, {}, OpenStep::NotDocument},
      {"empty.jex", Bytes{}, std::nullopt, {}, OpenStep::NotDocument},
      {"pipe.jex", std::nullopt, std::nullopt, {}, OpenStep::NotDocument},
      {"folder.jex", std::nullopt, std::nullopt, {}, OpenStep::NotDocument},
      {"missing.jex", std::nullopt, std::nullopt, {}, std::nullopt, ENOENT},
  };
  for (const Row& row : rows) {
    if (row.file) test::write_bytes(dir / row.name, *row.file);
  }
  // No process ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.jex").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.jex");

  for (const Row& row : rows) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(row.name + (named ? " into a named target" : ""));
      const fs::path path = dir / row.name;
      const fs::path target = dir / "target.sqlite";
      WorkingCopyOptions options;
      options.purpose = WorkingCopyOptions::Purpose::Copy;
      if (named) options.copy_target = target;
      {
        // The copy lives in this inner block so that it is destroyed before the checks below on
        // the document, the target and, at the end, the temporary folder.
        auto copy = open_working_copy(path, options);
        if (!row.copied) {
          ASSERT_FALSE(copy);
          EXPECT_EQ(copy.error().step<OpenStep>(), row.step);
          EXPECT_EQ(copy.error().kind(), JexError::Kind::Io);
          EXPECT_EQ(copy.error().os_error(), row.os_error);
          EXPECT_FALSE(fs::exists(target));
          // Skips the checks after the block, which dereference `row.file`: the pipe, folder and
          // missing rows have none.
          continue;
        }
        ASSERT_TRUE(copy) << copy.error().text();
        EXPECT_EQ(copy->form(), row.form);
        EXPECT_FALSE(copy->in_place());
        EXPECT_FALSE(copy->reading_only());
        EXPECT_EQ(copy->database_path().parent_path(),
                  named ? dir.path() : fs::absolute(tmp.dir().path()));
        EXPECT_NE(copy->database_path(), path);
        EXPECT_EQ(test::read_bytes(copy->database_path()), *row.copied);
        EXPECT_FALSE(copy->write_back());
        // Only the plain and gzip rows yield a real database to run SQL on. The update makes the
        // working file differ from the document, so the byte comparison after the block would show
        // a write that reached the original.
        if (row.copied == database) {
          EXPECT_EQ(
              sqlite3_exec(copy->connection(), "UPDATE t SET v = 'b'", nullptr, nullptr, nullptr),
              SQLITE_OK);
        }
      }
      EXPECT_EQ(test::read_bytes(path), *row.file);
      EXPECT_EQ(fs::exists(target), named);
      // The next pass needs the name free again, as an existing target makes the open fail.
      fs::remove(target);
    }
  }
  EXPECT_TRUE(tmp.dir().entries().empty());
}

// The source would copy without trouble, as any plain bytes do, so the failure can come only from
// the target, which must keep its bytes.
TEST(PrivateCopy, LeavesATargetThatAlreadyExistsAlone) {
  test::PrivateTmpdir tmp;
  ScratchDir dir("private-copy-target");
  test::write_bytes(dir / "plain.jex", test::to_bytes("bytes"));
  test::write_bytes(dir / "target.sqlite", test::to_bytes("someone's"));
  WorkingCopyOptions options;
  options.purpose = WorkingCopyOptions::Purpose::Copy;
  options.copy_target = dir / "target.sqlite";
  auto copy = open_working_copy(dir / "plain.jex", options);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().os_error(), EEXIST);
  EXPECT_EQ(test::read_bytes(dir / "target.sqlite"), test::to_bytes("someone's"));
}

}  // namespace
}  // namespace jex
