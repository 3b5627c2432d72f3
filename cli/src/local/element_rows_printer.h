// The printer of the element listing written straight from the statement's columns
// (local_queries.h, for_each_local_element_row): the same bytes in every mode as
// element_list_printer gives for the ElementSummary records of the same rows, without
// making the records. Each cell is read under the column rule ElementSummary's reader
// applies to it, in column order, so a refused value fails with the same error. The text
// waits in a spool until the last row is read (as a query's rows do, sql_rows_printer.h):
// a listing that fails on the way prints nothing.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "errors/cli_error.h"
#include "output/output_mode.h"
#include "output/output_spool.h"

namespace plotvane::cli {

class ElementRowsPrinter {
 public:
  explicit ElementRowsPrinter(OutputMode mode);

  // Reads the statement's current row and adds its text. Errors: the first refused cell
  // (the SQLite kind with the rule's text), Io from the spool.
  CliResult<void> row(sqlite3_stmt* stmt);
  // Prints the whole listing: what comes before the rows, the rows, what follows them.
  // Errors: Io from reading the spool back.
  CliResult<void> end();

  static constexpr int kColumns = 13;

 private:
  OutputMode mode_;
  std::uint64_t rows_ = 0;
  // The text before each member's value: the separator, the indentation and the key.
  std::array<std::string, kColumns> leads_;
  OutputSpool spool_;
};

}  // namespace plotvane::cli
