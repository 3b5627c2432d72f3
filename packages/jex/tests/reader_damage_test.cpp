// Damaged documents: a generated document is written, then every column of every stored
// table is overwritten in turn with a value of the wrong kind (a BLOB, invalid UTF-8 text,
// an integer beyond 32 bits, NULL) and the document is read again. Each read must either
// succeed or fail with one of the library's error kinds; a damaged file is an error, never
// a crash.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/document_reader.h"
#include "reader_generator.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::column_0;
using test::exec_code;

class DamagedDocument : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(DamagedDocument, EveryDamagedColumnReadsOrFailsWithALibraryError) {
  auto session = create_export_session();
  ASSERT_TRUE(session) << session.error().text();
  sqlite3* db = session->connection();
  auto written = write_document(db, generated::document(GetParam()), kSessionChunkSize);
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_TRUE(read_document(db)) << "the undamaged document reads";
  // The damage loop rolls back thousands of changes: keep them off the disk.
  ASSERT_EQ(exec_code(db,
                      "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; "
                      "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;"),
            SQLITE_OK);

  const char* damages[] = {"x'ff'", "CAST(x'c328ff' AS TEXT)", "4294967296", "NULL", "0.5"};
  int reads = 0, failures = 0;
  for (const std::string& table :
       column_0(db,
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                "'sqlite_%' AND name NOT LIKE 'search_%' ORDER BY name")) {
    for (const std::string& column :
         column_0(db, fmt::format("SELECT name FROM pragma_table_info('{}')", table))) {
      for (const char* damage : damages) {
        ASSERT_EQ(exec_code(db, "SAVEPOINT damage"), SQLITE_OK);
        // Some damages cannot be stored (NOT NULL, keys); those are skipped.
        if (exec_code(db, fmt::format("UPDATE \"{}\" SET \"{}\" = {}", table, column, damage)) ==
                SQLITE_OK &&
            sqlite3_changes(db) > 0) {
          auto doc = read_document(db);
          ++reads;
          if (!doc) {
            ++failures;
            const std::string text = doc.error().text();
            EXPECT_TRUE(text.starts_with("sqlite: ") || text.starts_with("db: ") ||
                        text.starts_with("invalid data: "))
                << table << "." << column << " = " << damage << ": " << text;
          }
        }
        ASSERT_EQ(exec_code(db, "ROLLBACK TO damage; RELEASE damage"), SQLITE_OK);
      }
    }
  }
  EXPECT_GT(reads, 100);
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, DamagedDocument, ::testing::Values(3u, 8u, 14u));

}  // namespace
}  // namespace jex
