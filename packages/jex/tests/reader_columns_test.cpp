// The column reading rules against every storage class: each row of the table selects one
// literal on an in-memory connection, applies one rule to it and compares the outcome
// (the value as text, or the exact failure text).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "sqlite/columns.h"

namespace jex::reader {
namespace {

// Turns the result of reading a column into a string, so that one table can state the outcomes of
// rules with different result types. apply() selects a literal as column v, steps to its row and
// passes it to the function rule() finds by name. outcome() then renders a failure as "error: "
// and its text, or a value through show(). Two further tests call Row directly, where the exact
// float or the column's position and name matter. A Row is used only while its statement is alive
// and standing on a row.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Text is quoted, so the text '5' differs from the number 5 and empty text stays visible. Bytes
// show only their length, so the tables do not compare blob contents.
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "'" + v + "'";
  } else if constexpr (std::is_same_v<T, bool>) {
    // Without its own branch a bool would reach std::to_string and print as 1 or 0.
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "bytes[" + std::to_string(v.size()) + "]";
  } else if constexpr (std::is_floating_point_v<T>) {
    // fmt prints the shortest form that reads back to the same value: 0.1f gives 0.1 and 3.0 gives
    // 3. std::to_string would give 0.100000 and 3.000000.
    return fmt::format("{}", v);
  } else {
    return std::to_string(v);
  }
}

// A missing value becomes the bare word absent. Text with the same letters would be quoted, so the
// two cannot be confused.
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "absent";
}

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "error: " + r.error().text();
  return show(*r);
}

using Rule = std::function<std::string(const Row&)>;

// The rules under test, named as the reader's tables name them.
Rule rule(std::string_view name) {
  if (name == "text") return [](const Row& r) { return outcome(r.text(0)); };
  if (name == "opt_text") return [](const Row& r) { return outcome(r.opt_text(0)); };
  if (name == "i64") return [](const Row& r) { return outcome(r.i64(0)); };
  if (name == "opt_i64") return [](const Row& r) { return outcome(r.opt_i64(0)); };
  if (name == "i32") return [](const Row& r) { return outcome(r.i32(0)); };
  if (name == "opt_i32") return [](const Row& r) { return outcome(r.opt_i32(0)); };
  if (name == "u32") return [](const Row& r) { return outcome(r.u32(0)); };
  if (name == "flag32") return [](const Row& r) { return outcome(r.flag32(0)); };
  if (name == "flag64") return [](const Row& r) { return outcome(r.flag64(0)); };
  if (name == "real") return [](const Row& r) { return outcome(r.real(0)); };
  if (name == "opt_real") return [](const Row& r) { return outcome(r.opt_real(0)); };
  if (name == "f32") return [](const Row& r) { return outcome(r.f32(0)); };
  if (name == "opt_f32") return [](const Row& r) { return outcome(r.opt_f32(0)); };
  if (name == "opt_bytes") return [](const Row& r) { return outcome(r.opt_bytes(0)); };
  if (name == "json") return [](const Row& r) { return outcome(r.opt_json_text(0)); };
  // The failure is recorded but does not stop the caller, and calling the empty function returned
  // next throws std::bad_function_call. A new rule name therefore needs a line above before a
  // table can use it.
  ADD_FAILURE() << "no rule " << name;
  return {};
}

struct Case {
  const char* rule;
  const char* literal;  // selected as column 0, named v
  const char* expected;
};

// Index 0 and name v match the single column that apply() selects. Changing its alias would change
// these expected texts.
std::string type_err(const char* cls) {
  return fmt::format("error: sqlite: Invalid column type {} at index: 0, name: v", cls);
}

class ColumnRules : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
  }
  std::string apply(const Case& c) {
    // The literal goes into the SQL as it stands, so it must be a complete SQL expression: text
    // brings its own single quotes and bytes use the x'..' form.
    std::string sql = fmt::format("SELECT {} AS v", c.literal);
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    // Finalizes the statement when apply() returns. The rule has already produced its own string
    // by then, so nothing points into the row.
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
    EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
    return rule(c.rule)(Row(raw));
  }
  std::unique_ptr<sqlite3, DbCloser> db_;
};

TEST_F(ColumnRules, EachRuleAcceptsOrRejectsEachStorageClassExactly) {
  const std::string null_ = type_err("Null"), int_ = type_err("Integer"), real_ = type_err("Real"),
                    text_ = type_err("Text"), blob_ = type_err("Blob");
  // expected is a std::string here because the storage class errors are put together at run time.
  struct Row_ {
    const char* rule;
    const char* literal;
    std::string expected;
  };
  // Storage class is checked before range, and integer rules do not convert: 2.0 fails i32 as a
  // Real although it is whole, while real accepts the integer 3. The limits are tried on both
  // sides, so 2147483647 passes i32 and 2147483648 is out of range. For flags any accepted nonzero
  // integer is true, -1 included. 4294967296 is 2 to the power 32, whose low 32 bits are all zero:
  // flag64 must say true, and flag32 must fail and not cut it down to false.
  const Row_ cases[] = {
      // text
      {"text", "'abc'", "'abc'"},
      {"text", "''", "''"},
      {"text", "'h\xc3\xa9'", "'h\xc3\xa9'"},
      {"text", "NULL", null_},
      {"text", "7", int_},
      {"text", "1.5", real_},
      {"text", "x'61'", blob_},
      {"opt_text", "NULL", "absent"},
      {"opt_text", "'x'", "'x'"},
      {"opt_text", "3", int_},
      {"opt_text", "x''", blob_},
      // 64-bit integers
      {"i64", "9223372036854775807", "9223372036854775807"},
      {"i64", "-9223372036854775808", "-9223372036854775808"},
      {"i64", "NULL", null_},
      {"i64", "1.0", real_},
      {"i64", "'1'", text_},
      {"opt_i64", "NULL", "absent"},
      {"opt_i64", "-5", "-5"},
      {"opt_i64", "x'01'", blob_},
      // 32-bit integers
      {"i32", "2147483647", "2147483647"},
      {"i32", "-2147483648", "-2147483648"},
      {"i32", "2147483648", "error: sqlite: Integer 2147483648 out of range at index 0"},
      {"i32", "-2147483649", "error: sqlite: Integer -2147483649 out of range at index 0"},
      {"i32", "NULL", null_},
      {"i32", "2.0", real_},
      {"opt_i32", "NULL", "absent"},
      {"opt_i32", "12", "12"},
      {"opt_i32", "4294967296", "error: sqlite: Integer 4294967296 out of range at index 0"},
      {"opt_i32", "'12'", text_},
      // unsigned 32-bit
      {"u32", "0", "0"},
      {"u32", "4294967295", "4294967295"},
      {"u32", "16777215", "16777215"},
      {"u32", "-1", "error: sqlite: Integer -1 out of range at index 0"},
      {"u32", "4294967296", "error: sqlite: Integer 4294967296 out of range at index 0"},
      {"u32", "NULL", null_},
      // flags: the 32-bit flag rejects what the 64-bit flag accepts
      {"flag32", "0", "false"},
      {"flag32", "1", "true"},
      {"flag32", "2", "true"},
      {"flag32", "-1", "true"},
      {"flag32", "4294967296", "error: sqlite: Integer 4294967296 out of range at index 0"},
      {"flag32", "0.5", real_},
      {"flag32", "NULL", null_},
      {"flag32", "'1'", text_},
      {"flag64", "4294967296", "true"},
      {"flag64", "0", "false"},
      {"flag64", "NULL", null_},
      {"flag64", "1.0", real_},
      // reals
      {"real", "3", "3"},
      {"real", "2.5", "2.5"},
      {"real", "NULL", null_},
      {"real", "'2.5'", text_},
      {"real", "x'00'", blob_},
      {"opt_real", "NULL", "absent"},
      {"opt_real", "-1", "-1"},
      {"opt_real", "'a'", text_},
      {"f32", "0.1", "0.1"},  // the nearest float, shown in its shortest form
      {"f32", "20", "20"},
      {"f32", "NULL", null_},
      {"opt_f32", "NULL", "absent"},
      {"opt_f32", "0.5", "0.5"},
      {"opt_f32", "'0.5'", text_},
      // bytes
      {"opt_bytes", "NULL", "absent"},
      {"opt_bytes", "x''", "bytes[0]"},
      {"opt_bytes", "x'0102'", "bytes[2]"},
      {"opt_bytes", "'ab'", text_},
      {"opt_bytes", "1", int_},
      // JSON text columns take the numbers their affinity makes of a JSON number
      {"json", "NULL", "absent"},
      {"json", "'{\"a\":1}'", "'{\"a\":1}'"},
      {"json", "5", "'5'"},
      {"json", "1.5", "'1.5'"},
      {"json", "-0.25", "'-0.25'"},
      {"json", "x'7b7d'", blob_},
  };
  for (const auto& c : cases) {
    // The rule and literal are added to the message because all rows share this one check.
    EXPECT_EQ(apply({c.rule, c.literal, nullptr}), c.expected) << c.rule << " on " << c.literal;
  }
}

TEST_F(ColumnRules, SinglePrecisionRealRoundsToNearestFloat) {
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT 0.1", -1, &raw, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  auto v = Row(raw).f32(0);
  ASSERT_TRUE(v);
  // Both sides are floats, so the comparison is exact. The double 0.1 is a different number from
  // 0.1f and would not compare equal.
  EXPECT_EQ(*v, 0.1f);
}

TEST_F(ColumnRules, InvalidUtf8TextFailsWithConversionError) {
  struct Utf8Case {
    const char* hex;
    const char* expected;
  };
  // The index is the byte offset where the faulty sequence starts, and the count is how many of
  // its bytes were read before the fault. In 6180 the letter is fine and the stray 80 stands at
  // index 1. In e28241 the first two bytes begin a three-byte sequence that 41 breaks, so 2 bytes
  // are invalid, while e282 merely ends too soon and is incomplete. The last row has 8 letters, a
  // two-byte character and 9 letters before the fault: 8 + 2 + 9 = 19.
  const Utf8Case cases[] = {
      {"ff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"6180", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"61c3", "incomplete utf-8 byte sequence from index 1"},
      {"c0af", "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong
      {"eda080", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"e282", "incomplete utf-8 byte sequence from index 0"},
      {"e28241", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"f4908080", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"6162f09f9880e2", "incomplete utf-8 byte sequence from index 6"},
      // Long ASCII runs around the fault: it is found at its own index all the same.
      {"616263646566676869ff", "invalid utf-8 sequence of 1 bytes from index 9"},
      {"61626364656667686162636465666768e282", "incomplete utf-8 byte sequence from index 16"},
      {"6162636465666768c3a9616263646566676869e28241",
       "invalid utf-8 sequence of 2 bytes from index 19"},
  };
  for (const auto& c : cases) {
    // The three rules that return text must report a bad sequence in the same words.
    for (const char* r : {"text", "opt_text", "json"}) {
      // The cast relabels the bytes as text without checking them, which is how malformed UTF-8
      // gets to the rule. The string is a named variable because Case keeps only a pointer to its
      // characters.
      std::string literal = fmt::format("CAST(x'{}' AS TEXT)", c.hex);
      EXPECT_EQ(
          apply({r, literal.c_str(), nullptr}),
          fmt::format("error: sqlite: Conversion error from type Text at index: 0, {}", c.expected))
          << r << " on " << c.hex;
    }
  }
  // Well-formed multi-byte text, the largest code point included, is accepted.
  EXPECT_EQ(apply({"text", "CAST(x'f09f9880f48fbfbf' AS TEXT)", nullptr}),
            "'\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf'");
  // The accepted counterpart of the last faulty row, with a two-byte character between two long
  // ASCII runs. The expected literal is split after \xa9 because the letters that follow are hex
  // digits and would otherwise be read as part of the escape.
  EXPECT_EQ(apply({"text", "CAST(x'6162636465666768c3a9616263646566676869' AS TEXT)", nullptr}),
            "'abcdefgh\xc3\xa9"
            "abcdefghi'");
}

// The failing column is the third of three, so the message must take both index 2 and the name
// thumbnail from the statement. The table above cannot show this, as its column is always 0 and
// named v.
TEST_F(ColumnRules, FailuresNameTheStatementsColumn) {
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db_.get(), "SELECT 1 AS a, 2 AS b, 'x' AS thumbnail", -1, &raw, nullptr),
      SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  auto r = Row(raw).opt_bytes(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), JexError::Kind::Sqlite);
  EXPECT_EQ(r.error().text(), "sqlite: Invalid column type Text at index: 2, name: thumbnail");
  EXPECT_EQ(errors::query_returned_no_rows().text(), "sqlite: Query returned no rows");
}

}  // namespace
}  // namespace jex::reader
