// The read with a second connection against the read on one: for generated documents, in
// memory and in a file, and for damaged copies of them (a column of a list table or of the
// elements overwritten with a value of the wrong kind), both give the same document or the
// same failure.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/document_reader.h"
#include "reader_generator.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::column_0;
using test::exec_code;

// The read of `db` on its own and with a second connection from the first element on.
void expect_same_reads(sqlite3* db, const std::string& what) {
  const Result<ExportedDataState> alone = read_document(db);
  ReadBudget budget;
  budget.arm(db);
  SecondConnection second = second_connection_of(db, budget);
  ASSERT_TRUE(second.open) << what;
  second.min_elements = 0;
  const Result<ExportedDataState> shared = read_document(db, second);
  ReadBudget::disarm(db);
  ASSERT_EQ(alone.has_value(), shared.has_value())
      << what << ": " << (alone ? shared.error().text() : alone.error().text());
  if (alone)
    EXPECT_TRUE(*alone == *shared) << what;
  else
    EXPECT_EQ(alone.error().text(), shared.error().text()) << what;
}

// An in-memory copy of what `db` holds now, its uncommitted changes included.
sqlite3* memory_copy(sqlite3* db) {
  sqlite3_int64 size = 0;
  MemoryDatabase image;
  image.bytes.reset(sqlite3_serialize(db, "main", &size, 0));
  image.size = image.capacity = static_cast<std::uint64_t>(size);
  return image.bytes ? open_memory_database(std::move(image)) : nullptr;
}

// Damages of tables the read takes after the styles: memberships and line points.
constexpr const char* kLaterDamages[] = {
    "UPDATE element_group_memberships SET group_id = x'ff'",
    "UPDATE element_region_memberships SET region_id = x'ff'",
    "UPDATE linear_element_points SET x = x'ff'",
};

class SecondConnectionRead : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    auto session = create_export_session();
    ASSERT_TRUE(session) << session.error().text();
    session_.emplace(std::move(*session));
    auto written =
        write_document(session_->connection(), generated::document(GetParam()), kSessionChunkSize);
    ASSERT_TRUE(written) << written.error().text();
  }
  sqlite3* db() { return session_->connection(); }
  std::optional<JexSession> session_;
};

TEST_P(SecondConnectionRead, GivesTheDocumentOfTheReadOnOneConnection) {
  expect_same_reads(db(), "the working file");
  sqlite3* copy = memory_copy(db());
  ASSERT_NE(copy, nullptr);
  expect_same_reads(copy, "the copy in memory");

  // Without a connection the read reads every table itself.
  SecondConnection none{[] { return static_cast<sqlite3*>(nullptr); }, 0};
  auto alone = read_document(copy);
  auto unopened = read_document(copy, none);
  ASSERT_TRUE(alone && unopened);
  EXPECT_TRUE(*alone == *unopened);
  sqlite3_close_v2(copy);
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, SecondConnectionRead, ::testing::Range(1u, 21u));

class DamagedSecondConnectionRead : public SecondConnectionRead {};

TEST_P(DamagedSecondConnectionRead, FailsOrReadsAsTheReadOnOneConnection) {
  ASSERT_EQ(exec_code(db(),
                      "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; "
                      "PRAGMA journal_mode = MEMORY;"),
            SQLITE_OK);
  // The tables the two connections share out, and the elements whose ids index them; a
  // sort order that is no integer takes the lists' ordered queries.
  const char* tables[] = {"elements",
                          "backgrounds",
                          "strokes",
                          "hatch_pattern_lines",
                          "element_group_memberships",
                          "element_block_memberships",
                          "element_region_memberships",
                          "element_bound_elements",
                          "linear_element_points"};
  const char* damages[] = {"x'ff'", "NULL", "0.5"};
  int damaged = 0;
  for (const char* table : tables) {
    for (const std::string& column :
         column_0(db(), fmt::format("SELECT name FROM pragma_table_info('{}')", table))) {
      for (const char* damage : damages) {
        ASSERT_EQ(exec_code(db(), "SAVEPOINT damage"), SQLITE_OK);
        // Some damages cannot be stored (NOT NULL, keys); those are skipped.
        if (exec_code(db(), fmt::format("UPDATE \"{}\" SET \"{}\" = {}", table, column, damage)) ==
                SQLITE_OK &&
            sqlite3_changes(db()) > 0) {
          const std::string what = fmt::format("{}.{} = {}", table, column, damage);
          sqlite3* copy = memory_copy(db());
          ASSERT_NE(copy, nullptr);
          expect_same_reads(copy, what);
          sqlite3_close_v2(copy);
          ++damaged;
          // With a damage in a table read later as well, the styles' failure comes first.
          if (std::string_view(table) == "backgrounds" || std::string_view(table) == "strokes") {
            for (const char* later : kLaterDamages) (void)exec_code(db(), later);
            copy = memory_copy(db());
            ASSERT_NE(copy, nullptr);
            expect_same_reads(copy, what + " and later tables");
            sqlite3_close_v2(copy);
          }
        }
        ASSERT_EQ(exec_code(db(), "ROLLBACK TO damage; RELEASE damage"), SQLITE_OK);
      }
    }
  }
  EXPECT_GT(damaged, 20);
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, DamagedSecondConnectionRead,
                         ::testing::Values(3u, 8u, 14u));

}  // namespace
}  // namespace jex
