// Reading one result row of a fixed local query under the document library's column rules
// (jex/column_rules.h): each accessor is one of the library's rules, and a value that a rule
// rejects is an error of the SQLite kind ("other" form) with the library's text. The reader
// keeps the first such error; the accessors return a neutral value once one is recorded.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "errors/cli_error.h"
#include "errors/from_library.h"
#include "jex/column_rules.h"

namespace plotvane::cli {

class ColumnReader {
 public:
  explicit ColumnReader(sqlite3_stmt* stmt) : row_(stmt) {}

  std::string text(int col) { return take(row_.text(col)).value_or(std::string()); }
  std::optional<std::string> optional_text(int col) { return flat(take(row_.opt_text(col))); }
  double number(int col) { return take(row_.real(col)).value_or(0); }
  std::int64_t integer(int col) { return take(row_.i64(col)).value_or(0); }
  // INTEGER >= 0.
  std::uint64_t count(int col) { return non_negative(col, take(row_.i64(col))).value_or(0); }
  // INTEGER >= 0 or NULL.
  std::optional<std::uint64_t> optional_size(int col) {
    if (!error_ && row_.is_null(col)) return std::nullopt;
    return non_negative(col, take(row_.i64(col)));
  }
  // INTEGER in 32 bits or NULL.
  std::optional<std::int32_t> optional_flag(int col) { return flat(take(row_.opt_i32(col))); }
  // INTEGER (non-zero is true) or NULL.
  std::optional<bool> optional_truth(int col) {
    if (!error_ && row_.is_null(col)) return std::nullopt;
    return take(row_.flag64(col));
  }
  // BLOB, read in place (valid until the statement moves on).
  std::span<const unsigned char> bytes(int col) {
    if (error_) return {};
    if (row_.storage_class(col) != SQLITE_BLOB) {
      const char* name = sqlite3_column_name(row_.statement(), col);
      error_ = jex::reader::errors::invalid_column_type(row_.storage_class(col), col,
                                                        name != nullptr ? name : "");
      return {};
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(row_.statement(), col));
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(row_.statement(), col))};
  }

  bool ok() const { return !error_; }
  // The first recorded error (call only when !ok()).
  CliError error() const {
    return error_ ? from_library::refused_value(*error_) : CliError::sqlite_other("");
  }

 private:
  template <class T>
  std::optional<T> take(jex::Result<T> value) {
    if (error_) return std::nullopt;
    if (!value) {
      error_ = std::move(value).error();
      return std::nullopt;
    }
    return std::move(*value);
  }
  template <class T>
  static std::optional<T> flat(std::optional<std::optional<T>> value) {
    return value ? std::move(*value) : std::nullopt;
  }
  std::optional<std::uint64_t> non_negative(int col, std::optional<std::int64_t> value) {
    if (!value) return std::nullopt;
    if (*value < 0) {
      error_ = jex::reader::errors::integer_out_of_range(*value, col);
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(*value);
  }

  jex::reader::Row row_;
  std::optional<jex::JexError> error_;
};

}  // namespace plotvane::cli
