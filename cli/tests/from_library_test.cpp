// The tool's wording of library failures that name no step of the open or the write-back
// they are handed to: worded by their kind, never read as a step they do not carry.
#include "errors/from_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <vector>

namespace plotvane::cli {
namespace {

// One table feeds the same library failure to both translators, the one for opening and the one
// for writing back, and compares the full display text of each. The second test hands over
// failures that do carry a step, to show that the step then decides the wording. Together they
// keep a failure without a step from borrowing a step's text.
TEST(FromLibrary, FailuresWithoutAStepAreWordedByTheirKind) {
  struct Row {
    const char* what;
    jex::JexError failure;
    std::string open_text;
    std::string write_back_text;
  };
  // The two I/O rows differ in the error number: with ENOENT the text ends in "(os error 2)" and
  // the open wording names the path, while without a number the message is only prefixed with "io:
  // ".
  const std::vector<Row> rows = {
      {"sqlite", jex::JexError::sqlite(SQLITE_NOTADB, "file is not a database"),
       "Local .jex file error: Failed to open SQLite database: file is not a database",
       "I/O error: sqlite: file is not a database"},
      {"system", jex::JexError::io("No such file or directory", ENOENT),
       "Local .jex file error: Failed to open d.jex: No such file or directory (os error 2)",
       "I/O error: No such file or directory (os error 2)"},
      {"codec", jex::JexError::io("invalid gzip header"),
       "Local .jex file error: io: invalid gzip header", "I/O error: io: invalid gzip header"},
      {"data", jex::JexError::invalid_data("working copy has an open transaction"),
       "Local .jex file error: invalid data: working copy has an open transaction",
       "I/O error: invalid data: working copy has an open transaction"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CliError opened = from_library::open_failure("d.jex", row.failure);
    EXPECT_EQ(opened.display(), row.open_text);
    EXPECT_EQ(opened.exit_code(), 1);
    EXPECT_EQ(from_library::write_back_failure(row.failure).display(), row.write_back_text);
  }
}

TEST(FromLibrary, AStepStillChoosesTheWording) {
  const auto refused =
      jex::JexError::open_step(jex::OpenStep::NotRegularFile, 0, "not a regular file");
  EXPECT_EQ(from_library::open_failure("p.jex", refused).display(),
            "Local .jex file error: Failed to open p.jex: not a regular file (a FIFO, device or "
            "socket is no drawing)");
  const auto replaced = jex::JexError::write_back(jex::WriteBackStep::Replace, EACCES,
                                                  "Permission denied", "/d/.tmp1");
  // Comparing the position with the prefix length, 23 characters, proves that the wording follows
  // the prefix directly; a missing phrase gives npos and fails too.
  EXPECT_EQ(from_library::write_back_failure(replaced).display().find("Failed to overwrite"),
            std::string("Local .jex file error: ").size());
}

}  // namespace
}  // namespace plotvane::cli
