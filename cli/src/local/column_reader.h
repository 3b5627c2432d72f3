// Reading one result row of a fixed local query under the column rules: each column is
// read as text, optional text, number, count, optional size, optional flag, optional
// truth, integer or bytes, and a stored value of another type (or out of range) is an
// error of the SQLite kind ("other" form). The reader keeps the first such error; the
// accessors return a neutral value once one is recorded.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "errors/cli_error.h"

namespace plotvane::cli {

class ColumnReader {
 public:
  explicit ColumnReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::string text(int col);                          // TEXT (valid UTF-8)
  std::optional<std::string> optional_text(int col);  // TEXT or NULL
  double number(int col);                             // INTEGER or REAL
  std::uint64_t count(int col);                       // INTEGER >= 0
  std::optional<std::uint64_t> optional_size(int col);  // INTEGER >= 0 or NULL
  std::optional<std::int32_t> optional_flag(int col);   // INTEGER in 32 bits or NULL
  std::optional<bool> optional_truth(int col);          // INTEGER (non-zero) or NULL
  std::int64_t integer(int col);                      // INTEGER
  std::span<const unsigned char> bytes(int col);      // BLOB

  bool ok() const { return !error_; }
  // The first recorded error (call only when !ok()).
  CliError error() const;

 private:
  bool expect(int col, int type);
  void type_error(int col);
  void range_error(int col, std::int64_t value);

  sqlite3_stmt* stmt_;
  std::optional<std::string> error_;
};

}  // namespace plotvane::cli
