// The column reading rules and their failure texts (see jex/reader/columns.h).
#include "sqlite/columns.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "jex/convert/kinds.h"
#include "support/try.h"

namespace jex::reader {

namespace {

// The code carried by the failures of the column rules; they are not SQLite's own errors,
// so they carry the generic mismatch code.
constexpr int kRuleFailureCode = SQLITE_MISMATCH;

// Both ends of the range pass, so 2147483647 fits and 2147483648 does not; i32() asks this before
// its narrowing cast.
bool in_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

namespace errors {

// Takes the storage class the value has now, so it must be built before a column call converts
// that value. A text in column 2 named "width" gives "Invalid column type Text at index: 2, name:
// width".
JexError invalid_column_type(int storage_class, int index, std::string_view name) {
  return JexError::sqlite(kRuleFailureCode,
                          fmt::format("Invalid column type {} at index: {}, name: {}",
                                      storage_class_name(storage_class), index, name));
}

// For a value that has the right storage class but does not fit the narrower type; the text
// carries the full 64-bit value, not a cut one.
JexError integer_out_of_range(std::int64_t value, int index) {
  return JexError::sqlite(kRuleFailureCode,
                          fmt::format("Integer {} out of range at index {}", value, index));
}

// The last part of the message is the text utf8_error() returned, which names the byte index
// inside the value, while "at index" is the column.
JexError utf8_conversion(int storage_class, int index, std::string_view utf8_error) {
  return JexError::sqlite(kRuleFailureCode,
                          fmt::format("Conversion error from type {} at index: {}, {}",
                                      storage_class_name(storage_class), index, utf8_error));
}

// SQLITE_DONE is the mark that is_query_returned_no_rows() looks for, so the code here and the
// test there must change together.
JexError query_returned_no_rows() {
  return JexError::sqlite(SQLITE_DONE, "Query returned no rows");
}

// Compares the kind and the code, never the message, so an error built elsewhere with SQLITE_DONE
// counts too.
bool is_query_returned_no_rows(const JexError& e) {
  return e.kind() == JexError::Kind::Sqlite && e.sqlite_code() == SQLITE_DONE;
}

// With a connection, code and message both come from its last error and `rc` is not used, so call
// this before another SQLite call on `db` replaces that error. Without one, as after a failed
// open, `rc` is the sole source.
JexError sqlite_call(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return JexError::sqlite(code, msg != nullptr ? msg : "");
}

}  // namespace errors

// These names end up inside error messages. SQLite's REAL class is reported as "Real" although its
// constant says FLOAT.
std::string_view storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
  }
  return "Unknown";
}

// Gives nullopt for valid text, else a description of the first fault. The bytes 61 E2 82 end
// inside a three-byte character: "incomplete utf-8 byte sequence from index 1". In 61 E2 82 28 the
// byte 28 cannot continue it: "invalid utf-8 sequence of 2 bytes from index 1".
std::optional<std::string> utf8_error(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Most stored text is ASCII: skip eight bytes at a time while none has its high bit set.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      // Copied because p + i may not be aligned for a 64-bit read. The mask tests the same bit in
      // each byte, so the machine's byte order does not matter.
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only start
      // overlong forms, and by F5 to FF, which lie above the Unicode range.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Count the continuation bytes that are valid; the first bad one ends the sequence.
    std::size_t good = 1;
    for (; good < len; ++good) {
      if (i + good >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char b = p[i + good];
      // The narrowed range applies to the second byte alone; later bytes may be anything from 80
      // to BF.
      unsigned char min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (good < len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    i += len;
  }
  return std::nullopt;
}

// The column name is SQLite's for the result column, so an alias in the query shows up in the
// message.
JexError Row::type_error(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return errors::invalid_column_type(storage_class(i), i, name != nullptr ? name : "");
}

// Numbers are refused, not turned into text. The class is checked first because
// sqlite3_column_text() would convert them and leave the reported type unreliable.
Result<std::string> Row::text(int i) const {
  if (storage_class(i) != SQLITE_TEXT) return std::unexpected(type_error(i));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // The length is asked after the text call, so it counts the UTF-8 form. Using it instead of a
  // terminator keeps NUL bytes inside the value.
  std::string value(data != nullptr ? data : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
  if (auto bad = utf8_error(value))
    return std::unexpected(errors::utf8_conversion(SQLITE_TEXT, i, *bad));
  return value;
}

// As in the other opt_ readers, NULL is a success without a value; what is not NULL must pass the
// plain reader's rules, and its error is handed on.
Result<std::optional<std::string>> Row::opt_text(int i) const {
  if (is_null(i)) return std::optional<std::string>{};
  JEX_TRY_ASSIGN(std::string s, text(i));
  return std::optional<std::string>(std::move(s));
}

// A real is refused even when it is whole: 3.0 stored as a float fails here, while real() accepts
// the integer 3.
Result<std::int64_t> Row::i64(int i) const {
  if (storage_class(i) != SQLITE_INTEGER) return std::unexpected(type_error(i));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

Result<std::optional<std::int64_t>> Row::opt_i64(int i) const {
  if (is_null(i)) return std::optional<std::int64_t>{};
  JEX_TRY_ASSIGN(std::int64_t v, i64(i));
  return std::optional<std::int64_t>(v);
}

Result<std::int32_t> Row::i32(int i) const {
  auto v = i64(i);
  JEX_TRY(v);
  if (!in_i32(*v)) return std::unexpected(errors::integer_out_of_range(*v, i));
  return static_cast<std::int32_t>(*v);
}

Result<std::optional<std::int32_t>> Row::opt_i32(int i) const {
  if (is_null(i)) return std::optional<std::int32_t>{};
  JEX_TRY_ASSIGN(std::int32_t v, i32(i));
  return std::optional<std::int32_t>(v);
}

// Compared as 64-bit numbers before the cast, so -1 and 4294967296 fail instead of wrapping to
// 4294967295 and 0.
Result<std::uint32_t> Row::u32(int i) const {
  auto v = i64(i);
  JEX_TRY(v);
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return std::unexpected(errors::integer_out_of_range(*v, i));
  return static_cast<std::uint32_t>(*v);
}

// Any non-zero value is true, but it must fit 32 bits: 4294967296 is an error here and true in
// flag64().
Result<bool> Row::flag32(int i) const {
  JEX_TRY_ASSIGN(std::int32_t v, i32(i));
  return v != 0;
}

Result<bool> Row::flag64(int i) const {
  JEX_TRY_ASSIGN(std::int64_t v, i64(i));
  return v != 0;
}

// Integers are accepted as numbers; beyond 2^53 in magnitude the conversion may round. Text that
// looks like a number is still a type error.
Result<double> Row::real(int i) const {
  int c = storage_class(i);
  if (c == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
  if (c == SQLITE_FLOAT) return sqlite3_column_double(stmt_, i);
  return std::unexpected(type_error(i));
}

Result<std::optional<double>> Row::opt_real(int i) const {
  if (is_null(i)) return std::optional<double>{};
  JEX_TRY_ASSIGN(double v, real(i));
  return std::optional<double>(v);
}

// Goes through real(), so integers are accepted here as well.
Result<float> Row::f32(int i) const {
  JEX_TRY_ASSIGN(double v, real(i));
  return convert::to_f32(v);  // nearest f32, infinity beyond its range, without a bare cast
}

Result<std::optional<float>> Row::opt_f32(int i) const {
  if (is_null(i)) return std::optional<float>{};
  JEX_TRY_ASSIGN(float v, f32(i));
  return std::optional<float>(v);
}

Result<std::optional<Bytes>> Row::opt_bytes(int i) const {
  int c = storage_class(i);
  if (c == SQLITE_NULL) return std::optional<Bytes>{};
  if (c != SQLITE_BLOB) return std::unexpected(type_error(i));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  // SQLite returns a null pointer for a zero-length BLOB. That is still a value, so it becomes an
  // empty buffer, distinct from the nullopt of NULL.
  if (data == nullptr || size == 0) return std::optional<Bytes>(Bytes{});
  return std::optional<Bytes>(Bytes(data, data + size));
}

// For JSON in a column whose affinity may have turned a bare number into an integer or real: the
// number is written back as text. Text passes unchanged, NULL gives nullopt and a BLOB is a type
// error.
Result<std::optional<std::string>> Row::opt_json_text(int i) const {
  int c = storage_class(i);
  if (c == SQLITE_INTEGER)
    return std::optional<std::string>(fmt::format("{}", sqlite3_column_int64(stmt_, i)));
  if (c == SQLITE_FLOAT) {
    double v = sqlite3_column_double(stmt_, i);
    // A JSON number too large for a double was stored as an infinity: give back a JSON
    // number that reads as the same infinity.
    if (std::isinf(v)) return std::optional<std::string>(v > 0 ? "1e999" : "-1e999");
    return std::optional<std::string>(fmt::format("{}", v));
  }
  return opt_text(i);
}

}  // namespace jex::reader
