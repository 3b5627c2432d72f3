// A freshly bootstrapped current document for tests that work on the schema's tables
// directly: made in its own scratch folder, open for the test's life, closed and removed
// after it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "storage/schema/database.h"
#include "support/storage_scratch.h"

namespace jex::test {

class FreshDocument {
 public:
  // Off lets a test write rows for owners it does not create.
  enum class ForeignKeys { On, Off };

  explicit FreshDocument(const std::string& tag, ForeignKeys keys = ForeignKeys::On)
      : dir_(tag), path_(dir_ / "doc.jex") {
    auto opened = open_or_bootstrap_document(path_.string());
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    db_ = opened.value_or(nullptr);
    if (db_ != nullptr && keys == ForeignKeys::Off) exec(db_, "PRAGMA foreign_keys = OFF;");
  }
  ~FreshDocument() { sqlite3_close_v2(db_); }
  FreshDocument(const FreshDocument&) = delete;
  FreshDocument& operator=(const FreshDocument&) = delete;

  sqlite3* get() const { return db_; }
  const std::filesystem::path& path() const { return path_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

}  // namespace jex::test
