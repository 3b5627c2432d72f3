// The page diff of two images: what it may skip and what it must leave to a row comparison.
#include "sqlite/page_diff.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace jex {
namespace {

// These tests build an in-memory SQLite image, change it with one SQL statement, and check what
// the page diff concludes from the two byte images. `stacked` supplies the base, `changed` loads a
// copy, edits it and serializes it again, and `narrowed` runs the diff for one table.
// `interior_keys` decodes b-tree pages by hand to find rows that live outside the leaves. Both
// images must descend from one `stacked` call, because its random keys differ between calls.
struct Db {
  sqlite3* db = nullptr;
  Db() { sqlite3_open(":memory:", &db); }
  explicit Db(const Bytes& image) : Db() {
    // SQLITE_DESERIALIZE_FREEONCLOSE makes SQLite release this buffer itself, so it has to come
    // from SQLite's allocator and must not be freed here.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    std::memcpy(copy, image.data(), image.size());
    sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(image.size()),
                        static_cast<sqlite3_int64>(image.size()),
                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) const {
    char* message = nullptr;
    // ASSERT_EQ returns from `exec` only, so a caller carries on after failed SQL, with the
    // failure recorded.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
  }
  Bytes image() const {
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(db, "main", &size, 0);
    Bytes out(data, data + size);
    sqlite3_free(data);
    return out;
  }
  std::vector<std::int64_t> pages(const std::string& table, const char* type) const {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = ?2", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, type, -1, SQLITE_STATIC);
    std::vector<std::int64_t> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }
};

// A table without rowids keyed by text, and a table with rowids, of several pages each.
Bytes stacked() {
  Db d;
  d.exec(
      "CREATE TABLE stacks (id TEXT PRIMARY KEY, locked INTEGER) WITHOUT ROWID;"
      "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
      "INSERT INTO stacks SELECT printf('stack-%04d-%s', i, hex(randomblob(8))), 0 FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO items SELECT i, printf('item %d %s', i, hex(randomblob(16))) FROM n;");
  return d.image();
}

// The key (first column, text) of every row kept in an interior cell of `table`.
std::vector<std::string> interior_keys(const Bytes& image, const std::string& table) {
  Db d(image);
  const Bytes& all = image;
  const std::size_t size = (all[16] << 8) | all[17];
  std::vector<std::string> keys;
  for (std::int64_t n : d.pages(table, "internal")) {
    std::span<const std::uint8_t> page(all.data() + (n - 1) * size, size);
    // Page 1 starts with the 100-byte database header, so its b-tree header comes after that.
    const std::size_t head = n == 1 ? 100 : 0;
    const std::size_t cells = (page[head + 3] << 8) | page[head + 4];
    for (std::size_t i = 0; i < cells; ++i) {
      // Cell pointers follow the 12-byte interior header, two big-endian bytes each. Adding 4
      // skips the left child's page number at the front of the cell.
      std::size_t at = ((page[head + 12 + 2 * i] << 8) | page[head + 13 + 2 * i]) + 4;
      (void)pages::read_varint(page, at);  // the payload's size
      const std::size_t record = at;
      const auto header = static_cast<std::size_t>(pages::read_varint(page, at));
      const auto serial = static_cast<std::size_t>(pages::read_varint(page, at));
      // A text serial type is 13 plus twice the length. These keys have 11 characters of prefix
      // and 16 hex digits, so the serial type is 67 and (67 - 13) / 2 gives 27.
      keys.emplace_back(reinterpret_cast<const char*>(page.data() + record + header),
                        (serial - 13) / 2);
    }
  }
  return keys;
}

Bytes changed(const Bytes& image, const std::string& sql) {
  Db d(image);
  d.exec(sql);
  return d.image();
}

pages::Narrowing narrowed(const Bytes& a, const Bytes& b, const std::string& table) {
  Db da(a), db(b);
  auto ta = pages::trees_of(da.db, "main");
  auto tb = pages::trees_of(db.db, "main");
  // The function returns a value, so the ASSERT macros, which need a void function, can't be used
  // here.
  EXPECT_TRUE(ta && tb);
  const pages::PageImages images(a, b);
  EXPECT_TRUE(images.comparable());
  return pages::narrowing(images, (*ta)[table], (*tb)[table]);
}

TEST(PageDiff, ARowKeptInAnInteriorCellLeavesEveryRowToCompare) {
  const Bytes base = stacked();
  const auto keys = interior_keys(base, "stacks");
  // Without an interior key the loop would check nothing and the test would pass.
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) {
    // Switching 0 to 1 keeps the record's length, since both values are held in the serial type
    // alone. The row has no copy in a leaf, so comparing leaves would miss this change.
    const Bytes after =
        changed(base, "UPDATE stacks SET locked = 1 - locked WHERE id = '" + key + "'");
    // Only interior pages differ: every leaf is the same page with the same bytes.
    Db d(after);
    const pages::PageImages images(base, after);
    for (std::int64_t leaf : d.pages("stacks", "leaf")) EXPECT_TRUE(images.same_page(leaf)) << key;
    const auto n = narrowed(base, after, "stacks");
    EXPECT_FALSE(n.same) << key;
    EXPECT_FALSE(n.ranges.has_value()) << key;
  }
}

TEST(PageDiff, NamesTheSameTreeSameAndAChangedLeafByItsRowids) {
  const Bytes base = stacked();
  const auto same = narrowed(base, base, "stacks");
  EXPECT_TRUE(same.same);
  const Bytes after = changed(base, "UPDATE items SET label = 'changed' WHERE id = 300");
  EXPECT_TRUE(narrowed(base, after, "stacks").same);
  const auto n = narrowed(base, after, "items");
  EXPECT_FALSE(n.same);
  ASSERT_TRUE(n.ranges.has_value());
  ASSERT_FALSE(n.ranges->empty());
  bool holds = false;
  for (const auto& [low, high] : *n.ranges) {
    holds = holds || (low <= 300 && 300 <= high);
    EXPECT_GT(high - low, 0);
    // The ids run from 1 to 600, so a range spanning the whole table would have a difference of
    // 599.
    EXPECT_LT(high - low, 599) << "the range should be that of one leaf";
  }
  EXPECT_TRUE(holds);
}

}  // namespace
}  // namespace jex
