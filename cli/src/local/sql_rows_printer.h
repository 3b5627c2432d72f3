// The printer of a run-sql query's rows as they are read: the same bytes as
// print_sql_query_result gives for the whole result (JSON: the envelope around
// {"rows_count", "rows"}; raw: that object compact on one line; human: "Rows returned: {}",
// an empty line, the rows as indented JSON). The count comes first, so the rows' text waits
// in a spool (a few MiB of memory, then an unnamed temporary file) until the last is read,
// and nothing is printed for a query that fails on the way.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "local/run_sql.h"
#include "output/output_mode.h"
#include "output/output_spool.h"

namespace plotvane::cli {

// A statement's rows are written straight from its columns, in the bytes the JSON library
// gives for the row object (keys in byte order, the later of equal names, its escapes and
// number forms), without building the object.
class SqlRowsPrinter : public SqlRowSink {
 public:
  explicit SqlRowsPrinter(OutputMode mode) : mode_(mode) {}
  CliResult<void> row(const nlohmann::json& row) override;
  CliResult<void> statement_row(sqlite3_stmt* stmt, int columns) override;
  CliResult<void> end(std::uint64_t rows_count) override;

 private:
  // The row's keys of `stmt`, found once per statement.
  void key_statement(sqlite3_stmt* stmt, int columns);
  static void append_value(std::string& out, sqlite3_stmt* stmt, int column);

  OutputMode mode_;
  std::uint64_t rows_ = 0;
  std::string text_;  // the text of a row given as an object, its capacity reused
  // The row's keys in order, each with the text before its value and the column it takes,
  // and the texts that open the first row, open a later one, and close a row.
  sqlite3_stmt* keyed_ = nullptr;
  std::vector<std::pair<std::string, int>> leads_;
  std::string opens_[2];
  std::string close_;
  OutputSpool spool_;
};

}  // namespace plotvane::cli
