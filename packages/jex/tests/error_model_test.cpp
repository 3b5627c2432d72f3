// The library's one error type: the text of each kind, and how the open path reports the
// errors of its steps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "jex/error.h"

namespace jex {
namespace {

TEST(ErrorModel, EachKindHasItsTextForm) {
  struct Case {
    JexError error;
    JexError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {JexError::sqlite(SQLITE_CONSTRAINT, "UNIQUE constraint failed: elements.id"),
       JexError::Kind::Sqlite, "sqlite: UNIQUE constraint failed: elements.id"},
      {JexError::io("No such file or directory"), JexError::Kind::Io,
       "io: No such file or directory"},
      {JexError::invalid_data("empty .jex stream"), JexError::Kind::InvalidData,
       "invalid data: empty .jex stream"},
      {JexError::output_file(13, "Permission denied"), JexError::Kind::OutputFile,
       "Permission denied (os error 13)"},
      {JexError::bootstrap("pragma apply failed: x"), JexError::Kind::Bootstrap,
       "bootstrap error: pragma apply failed: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ErrorModel, OpenPathReportsItsStepsAsDbErrors) {
  const JexError from_check = JexError::db(JexError::bootstrap("unexpected application_id: 7"));
  EXPECT_EQ(from_check.kind(), JexError::Kind::Db);
  EXPECT_EQ(from_check.text(), "db: bootstrap error: unexpected application_id: 7");

  const JexError from_sqlite = JexError::db(JexError::sqlite(SQLITE_CANTOPEN, "unable to open"));
  EXPECT_EQ(from_sqlite.text(), "db: sqlite error: unable to open");
  EXPECT_EQ(from_sqlite.sqlite_code(), SQLITE_CANTOPEN);

  // Reported once: a Db error passed on again keeps its text.
  EXPECT_EQ(JexError::db(from_sqlite).text(), "db: sqlite error: unable to open");
  EXPECT_EQ(JexError::db(JexError::io("disk full")).text(), "db: sqlite error: disk full");
}

}  // namespace
}  // namespace jex
