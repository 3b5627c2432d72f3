// A hand-made document connection for the reader tests: an in-memory database with the
// current schema, foreign keys and CHECK constraints off so that tests can store the
// damaged or unusual rows the reader must cope with, and helpers to run SQL and read.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "reader/document_reader.h"

namespace jex::sql {
extern const std::string_view jex_sql;
extern const std::string_view version_control_sql;
extern const std::string_view search_sql;
}  // namespace jex::sql

namespace jex::reader_test {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    exec(std::string(sql::jex_sql));
    exec(std::string(sql::version_control_sql));
    exec(std::string(sql::search_sql));
    exec("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;");
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql.substr(0, 400);
    sqlite3_free(err);
  }

  Result<ExportedDataState> read() { return read_document(db_.get()); }

  // Reads and expects success.
  ExportedDataState read_ok() {
    auto doc = read();
    EXPECT_TRUE(doc.has_value()) << doc.error().text();
    return doc ? std::move(*doc) : ExportedDataState{};
  }

  // Reads and expects failure; returns the error's text.
  std::string read_error() {
    auto doc = read();
    EXPECT_FALSE(doc.has_value());
    return doc ? std::string("<no error>") : doc.error().text();
  }

  sqlite3* db() const { return db_.get(); }

  std::unique_ptr<sqlite3, DbCloser> db_;
};

}  // namespace jex::reader_test
