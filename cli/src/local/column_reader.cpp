/*
 * Reads columns of the current result row as typed values, checking the stored type first so that
 * SQLite's silent conversions do not hide a wrong value. A mismatch records an error and yields a
 * neutral value, and later calls return neutral values without touching the row. A caller can
 * therefore read a whole row and test for an error once at the end.
 */
#include "local/column_reader.h"

#include <limits>

#include <fmt/format.h>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

CliError ColumnReader::error() const { return CliError::sqlite_other(error_.value_or("")); }

// Text in column 3 named "x" gives "Invalid column type Text at index: 3, name: x". The early
// return keeps the first error.
void ColumnReader::type_error(int col) {
  if (error_) return;
  const char* name = sqlite3_column_name(stmt_, col);
  error_ = fmt::format("Invalid column type {} at index: {}, name: {}",
                       type_name(sqlite3_column_type(stmt_, col)), col, name ? name : "");
}

void ColumnReader::range_error(int col, std::int64_t value) {
  if (error_) return;
  error_ = fmt::format("Integer {} out of range at index {}", value, col);
}

bool ColumnReader::expect(int col, int type) {
  if (error_) return false;
  if (sqlite3_column_type(stmt_, col) == type) return true;
  type_error(col);
  return false;
}

std::string ColumnReader::text(int col) {
  if (!expect(col, SQLITE_TEXT)) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length comes from SQLite rather than a terminator, so embedded NUL characters survive. It
  // is asked for after sqlite3_column_text, because it describes the form that call produced.
  std::string value(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!platform::utf8::is_valid(value)) {
    error_ = fmt::format("Invalid UTF-8 text at index {}", col);
    return {};
  }
  return value;
}

// With an error already recorded the NULL test is skipped; text() then returns at once and the
// result is nullopt, so nullopt alone does not prove a stored NULL.
std::optional<std::string> ColumnReader::optional_text(int col) {
  if (!error_ && sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  std::string value = text(col);
  if (error_) return std::nullopt;
  return value;
}

double ColumnReader::number(int col) {
  if (error_) return 0;
  const int type = sqlite3_column_type(stmt_, col);
  // Integers are accepted as numbers too; beyond 2^53 the conversion to double may round.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  type_error(col);
  return 0;
}

std::int64_t ColumnReader::integer(int col) {
  if (!expect(col, SQLITE_INTEGER)) return 0;
  return sqlite3_column_int64(stmt_, col);
}

std::uint64_t ColumnReader::count(int col) {
  const std::int64_t value = integer(col);
  // A stored -1 is recorded as out of range and returned as 0. After an earlier error integer()
  // gives 0, which passes this test.
  if (value < 0) {
    range_error(col, value);
    return 0;
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> ColumnReader::optional_size(int col) {
  if (!error_ && sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  std::uint64_t value = count(col);
  if (error_) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ColumnReader::optional_flag(int col) {
  if (!error_ && sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  const std::int64_t value = integer(col);
  if (error_) return std::nullopt;
  // Checked before the narrowing cast: 2147483647 passes, while 2147483648 is recorded as an
  // error.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    range_error(col, value);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<bool> ColumnReader::optional_truth(int col) {
  if (!error_ && sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  const std::int64_t value = integer(col);
  if (error_) return std::nullopt;
  return value != 0;
}

std::span<const unsigned char> ColumnReader::bytes(int col) {
  if (!expect(col, SQLITE_BLOB)) return {};
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
  // The span borrows SQLite's memory instead of copying it. A zero-length blob gives an empty span
  // whose pointer may be null.
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

}  // namespace plotvane::cli
