// The column reading rules of the document reader, public for programs that read rows of a
// document with their own statements under the same rules: how one column of a stepped SQLite
// statement becomes a model value, and the exact texts of the failures. Every reader goes
// through these, so the storage-class checks, the 32-bit range checks and the UTF-8
// validation are the same everywhere.
//
// Failures are JexError values of the SQLite kind ("sqlite: {}"); their texts:
//   "Invalid column type {class} at index: {index}, name: {name}"
//       class is one of Null, Integer, Real, Text, Blob (the storage class of the value);
//       index and name are those of the statement's result column.
//   "Integer {value} out of range at index {index}"
//   "Conversion error from type Text at index: {index}, {utf8 error}"
//       where {utf8 error} is "invalid utf-8 sequence of {n} bytes from index {offset}" for
//       a bad sequence, or "incomplete utf-8 byte sequence from index {offset}" when the text
//       ends inside a sequence; {offset} is the byte offset of the offending sequence in the
//       column's text and {n} the length of the offending bytes.
//   "Query returned no rows" (single-row statements without a row)
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "jex/model/value.h"

namespace jex::reader {

// The exact failure texts, one function each.
namespace errors {
JexError invalid_column_type(int storage_class, int index, std::string_view name);
JexError integer_out_of_range(std::int64_t value, int index);
JexError utf8_conversion(int storage_class, int index, std::string_view utf8_error);
JexError query_returned_no_rows();
// Whether `e` is the error above (told by its result code SQLITE_DONE, which no failing
// SQLite call reports).
bool is_query_returned_no_rows(const JexError& e);
// The connection's last error after a failed call that returned `rc`.
JexError sqlite_call(sqlite3* db, int rc);
}  // namespace errors

// "Null", "Integer", "Real", "Text" or "Blob" for an SQLite storage class code.
std::string_view storage_class_name(int storage_class);

// Checks that `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Returns nothing when it is, else the description used as the third part of
// the conversion-error text.
std::optional<std::string> utf8_error(std::string_view bytes);

// The current row of a stepped statement. The statement stays owned by the caller; a Row
// is only valid until the statement is stepped again or reset.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  sqlite3_stmt* statement() const { return stmt_; }
  int storage_class(int i) const { return sqlite3_column_type(stmt_, i); }
  bool is_null(int i) const { return storage_class(i) == SQLITE_NULL; }

  // required text / optional text: TEXT holding valid UTF-8.
  Result<std::string> text(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  // required / optional 64-bit integer: INTEGER.
  Result<std::int64_t> i64(int i) const;
  Result<std::optional<std::int64_t>> opt_i64(int i) const;
  // 32-bit integer / optional 32-bit integer: INTEGER within the signed 32-bit range.
  Result<std::int32_t> i32(int i) const;
  Result<std::optional<std::int32_t>> opt_i32(int i) const;
  // unsigned 32-bit integer: INTEGER from 0 to 4294967295.
  Result<std::uint32_t> u32(int i) const;
  // 32-bit flag: INTEGER in the signed 32-bit range, non-zero is true.
  Result<bool> flag32(int i) const;
  // 64-bit flag: any INTEGER, non-zero is true.
  Result<bool> flag64(int i) const;
  // required / optional real: INTEGER (converted) or REAL.
  Result<double> real(int i) const;
  Result<std::optional<double>> opt_real(int i) const;
  // single-precision real / optional: INTEGER or REAL, rounded to the nearest float.
  Result<float> f32(int i) const;
  Result<std::optional<float>> opt_f32(int i) const;
  // optional bytes: BLOB (a zero-length BLOB gives empty bytes).
  Result<std::optional<Bytes>> opt_bytes(int i) const;
  // A JSON text column (custom data, localisation): TEXT as optional text; an INTEGER or
  // REAL, which the column's NUMERIC affinity makes of a JSON number, as that number's
  // text (decimal integer, shortest round-trip real); BLOB fails like optional text.
  Result<std::optional<std::string>> opt_json_text(int i) const;

 private:
  JexError type_error(int i) const;
  sqlite3_stmt* stmt_;
};

}  // namespace jex::reader
