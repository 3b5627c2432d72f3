// CliError: the display text and exit code of every kind, and the three SQLite forms.
#include "errors/cli_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace plotvane::cli {
namespace {

// Authentication, not found, invalid arguments and render have the exit codes 2 to 5; the other
// rows exit with 1. The Python row shows its message without a prefix, and a general error reads
// as a remote API error.
TEST(CliError, EveryKindHasItsPrefixAndExitCode) {
  struct Row {
    CliError error;
    std::string display;
    int exit_code;
  };
  const std::vector<Row> rows = {
      {CliError::auth("no token"), "Authentication error: no token", 2},
      {CliError::not_found("Local file not found: a.jex"), "Not found: Local file not found: a.jex",
       3},
      {CliError::invalid_args("bad"), "Invalid arguments: bad", 4},
      {CliError::render("Renderer produced empty output"),
       "Render error: Renderer produced empty output", 5},
      {CliError::local_file("broken"), "Local .jex file error: broken", 1},
      {CliError::general("HTTP 500"), "Remote API error: HTTP 500", 1},
      {CliError::io(ENOENT), "I/O error: No such file or directory (os error 2)", 1},
      {CliError::io_message("stream did not contain valid UTF-8"),
       "I/O error: stream did not contain valid UTF-8", 1},
      {CliError::json(JsonError{"expected value", 1, 1}),
       "JSON error: expected value at line 1 column 1", 1},
      {CliError::sqlite_other("Query returned no rows"), "SQLite error: Query returned no rows", 1},
      {CliError::python("Python job failed: boom"), "Python job failed: boom", 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.display(), row.display);
    // The display text is added to the failure message because the numbers alone would not tell
    // which row failed.
    EXPECT_EQ(row.error.exit_code(), row.exit_code) << row.display;
  }
}

TEST(CliError, JsonReaderErrorsDropTheLibraryIdAndKeepThePosition) {
  try {
    [[maybe_unused]] auto value = nlohmann::json::parse("{\n  \"a\": tru }");
    // Reached only when the parser accepts the broken text.
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    CliError error = CliError::json_from_exception_text(e.what());
    const JsonError* json = error.json_error();
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->line, 2u);
    EXPECT_EQ(json->column, 11u);
    // The library opens its messages with an id in square brackets, which must not reach the user.
    EXPECT_EQ(error.display().find("[json.exception"), std::string::npos) << error.display();
    EXPECT_TRUE(error.display().starts_with("JSON error: syntax error while parsing value"))
        << error.display();
    EXPECT_TRUE(error.display().ends_with(" at line 2 column 11")) << error.display();
  }
}

// Gives each test a new in-memory database with one table, so the tests share no rows or error
// state. The NOT NULL column is there for the constraint test. SQLite keeps the last error on the
// connection, so an error has to be built before another statement runs on db_.
class SqliteErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  CliError prepare_error(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    EXPECT_NE(rc, SQLITE_OK);
    // A failed prepare leaves stmt null, and finalising null does nothing.
    sqlite3_finalize(stmt);
    return CliError::sqlite_prepare(db_, rc, sql);
  }

  sqlite3* db_ = nullptr;
};

// SQLite can point at the faulty token here, so the display carries the statement and an offset.
// "SELEC" is the first token, which makes the offset 0.
TEST_F(SqliteErrors, ASyntaxErrorNamesStatementAndOffsetAndExitsWith4) {
  CliError error = prepare_error("SELEC 1");
  EXPECT_EQ(error.sqlite_detail()->form, SqliteDetail::Form::InputError);
  EXPECT_EQ(error.display(), "SQLite error: near \"SELEC\": syntax error in SELEC 1 at offset 0");
  EXPECT_EQ(error.exit_code(), 4);
}

// The same exit code as a syntax error, but in the plain form: the display has SQLite's message
// without the statement or an offset.
TEST_F(SqliteErrors, AnUnknownTableIsThePlainGenericErrorAndExitsWith4) {
  CliError error = prepare_error("SELECT * FROM nosuch");
  EXPECT_EQ(error.sqlite_detail()->form, SqliteDetail::Form::Failure);
  EXPECT_EQ(error.display(), "SQLite error: no such table: nosuch");
  EXPECT_EQ(error.exit_code(), 4);
}

TEST_F(SqliteErrors, AConstraintViolationExitsWith1) {
  int rc = sqlite3_exec(db_, "INSERT INTO t(v) VALUES (NULL)", nullptr, nullptr, nullptr);
  // The mask keeps the primary code in the low byte, so the check holds whether or not the
  // connection returns extended codes.
  ASSERT_EQ(rc & 0xff, SQLITE_CONSTRAINT);
  CliError error = CliError::sqlite_failure(db_, rc);
  EXPECT_EQ(error.sqlite_detail()->extended_code, SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(error.display(), "SQLite error: NOT NULL constraint failed: t.v");
  EXPECT_EQ(error.exit_code(), 1);
}

TEST(CliError, SqliteExitCodeFollowsThePrimaryResultCode) {
  // 4 for the generic error and for codes that are not specific failures; 1 otherwise.
  for (int code = 1; code <= 101; ++code) {
    SqliteDetail e;
    // For code 5 this gives 5 + 768 = 773. The exit code must still be that of 5, which shows that
    // the upper bits are ignored.
    e.extended_code = code | (3 << 8);  // an extended code keeps its primary in the low byte
    // The gaps matter as much as the ranges: 1, 16, 24 and everything from 27 up to 101 must exit
    // with 4.
    bool specific =
        (code >= 2 && code <= 15) || (code >= 17 && code <= 23) || code == 25 || code == 26;
    EXPECT_EQ(CliError::sqlite(e).exit_code(), specific ? 1 : 4) << code;
  }
  // With no message set, the display falls back to SQLite's standard text for the code.
  SqliteDetail no_message;
  no_message.extended_code = SQLITE_BUSY;
  EXPECT_EQ(CliError::sqlite(no_message).display(), "SQLite error: database is locked");
}

}  // namespace
}  // namespace plotvane::cli
