// The packed number lists of BLOB columns and the prepared-statement cache that the writer
// and the reader share.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "jex/statement_cache.h"
#include "sqlite/blob_codec.h"

namespace jex {
namespace {

// The expected bytes pin the layout. 4.0 is 0x4010000000000000, so its low byte comes first and
// 0x10, 0x40 come last. 2.0 follows directly at byte 8, with no count or tag in front.
TEST(BlobCodec, PacksDoublesLittleEndianWithoutHeader) {
  const std::vector<double> dash{4.0, 2.0};
  const Bytes bytes = blob::encode_f64(dash);
  const Bytes expected{0, 0, 0, 0, 0, 0, 0x10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x40};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(blob::decode_f64(bytes), dash);
}

// 0.5f is 0x3F000000 and 1.0f is 0x3F800000, written low byte first. Two numbers give eight bytes,
// half of what the double form takes.
TEST(BlobCodec, PacksFloatsInFourBytes) {
  const std::vector<float> pressures{0.5f, 1.0f};
  const Bytes bytes = blob::encode_f32(pressures);
  const Bytes expected{0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(blob::decode_f32(bytes), pressures);
}

TEST(BlobCodec, DecodingIgnoresAPartialTrailingNumber) {
  struct Case {
    std::size_t size;
    std::size_t f64_count;
    std::size_t f32_count;
  };
  // The count is the size divided by the number width, rounded down. Ten bytes hold one double
  // with two bytes left over, or two floats with two left over. Seven bytes hold no double but one
  // float.
  for (const Case c : {Case{0, 0, 0}, Case{3, 0, 0}, Case{7, 0, 1}, Case{10, 1, 2}}) {
    const Bytes bytes(c.size, 0);
    EXPECT_EQ(blob::decode_f64(bytes).size(), c.f64_count) << c.size;
    EXPECT_EQ(blob::decode_f32(bytes).size(), c.f32_count) << c.size;
  }
}

// The loop compares bit patterns because -0.0 == 0.0 would hide a lost sign.
TEST(BlobCodec, KeepsSpecialValuesBitForBit) {
  const std::vector<double> values{-0.0, INFINITY, 5e-324, -1.7976931348623157e308};
  const auto back = blob::decode_f64(blob::encode_f64(values));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(values[i]));
}

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(a, b UNIQUE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    // The cached statements must go before the connection does: sqlite3_close refuses with
    // SQLITE_BUSY while prepared statements remain.
    cache_.reset();
    sqlite3_close(db_);
  }
  // Renders a result as text, with commas between columns, semicolons between rows and NULL
  // spelled out. It prepares outside the cache, so calling it does not disturb the cache size
  // under test.
  std::string query(const char* sql) {
    auto stmt = StatementCache::prepare_once(db_, sql);
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    while (*stmt->step()) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < sqlite3_column_count(stmt->get()); ++i) {
        if (i) out += ",";
        const unsigned char* t = sqlite3_column_text(stmt->get(), i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    return out;
  }
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

TEST_F(StatementCacheTest, CompilesEachTextOnceAndResetsBetweenUses) {
  cache_ = std::make_unique<StatementCache>(db_);
  for (int i = 0; i < 3; ++i) {
    // The handle ends with each pass, which frees the shared statement for the next get of the
    // same text.
    auto stmt = cache_->get("INSERT INTO t(a, b) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_int(1, i).bind_int(2, i * 10);
    ASSERT_TRUE(stmt->run().has_value());
  }
  {
    // Bindings are cleared on release: an unbound parameter is NULL.
    auto stmt = cache_->get("INSERT INTO t(a, b) VALUES (?1, ?2)");
    // Had the last bindings survived, this would insert 2,20 again and break the UNIQUE rule on b.
    // NULLs do not collide there.
    ASSERT_TRUE(stmt->run().has_value());
  }
  EXPECT_EQ(cache_->size(), 1u);
  EXPECT_EQ(query("SELECT a, b FROM t ORDER BY rowid"), "0,0;1,10;2,20;NULL,NULL");
}

TEST_F(StatementCacheTest, GivesAOneOffStatementWhileTheSharedOneIsInUse) {
  cache_ = std::make_unique<StatementCache>(db_);
  auto outer = cache_->get("SELECT 1");
  auto inner = cache_->get("SELECT 1");
  ASSERT_TRUE(outer && inner);
  // The outer handle is still alive, so sharing its statement would let one caller's step move the
  // other's cursor.
  EXPECT_NE(outer->get(), inner->get());
  EXPECT_TRUE(*outer->step());
  EXPECT_TRUE(*inner->step());
}

TEST_F(StatementCacheTest, ReportsSqliteMessagesForPrepareAndStepFailures) {
  cache_ = std::make_unique<StatementCache>(db_);
  auto bad = cache_->get("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().detail(), "no such table: missing");
  // A text that fails to compile leaves no entry behind.
  EXPECT_EQ(cache_->size(), 0u);

  auto stmt = cache_->get("INSERT INTO t(b) VALUES (?1)");
  ASSERT_TRUE(stmt->bind_int(1, 7).run().has_value());
  // Binding again on the same handle works only if the first run left the statement reset, since
  // SQLite rejects a bind on a statement that has been stepped and not reset.
  auto again = stmt->bind_int(1, 7).run();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().detail(), "UNIQUE constraint failed: t.b");
  // This is the extended result code, which tells a UNIQUE failure from other constraint failures.
  EXPECT_EQ(again.error().sqlite_code(), SQLITE_CONSTRAINT_UNIQUE);
}

TEST_F(StatementCacheTest, EmptyTextAndBlobAreNotNull) {
  cache_ = std::make_unique<StatementCache>(db_);
  auto stmt = cache_->get("INSERT INTO t(a, b) VALUES (?1, ?2)");
  // Both views carry a null data pointer, which SQLite would bind as NULL if it were passed on
  // unchanged. The binder has to keep empty apart from absent.
  stmt->bind_text(1, std::string_view{}).bind_blob(2, std::span<const std::uint8_t>{});
  ASSERT_TRUE(stmt->run().has_value());
  EXPECT_EQ(query("SELECT typeof(a), typeof(b), length(b) FROM t"), "text,blob,0");
}

}  // namespace
}  // namespace jex
