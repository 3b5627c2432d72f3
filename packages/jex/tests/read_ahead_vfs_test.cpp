// The read-ahead VFS under document connections: BLOBs read with read-ahead on are the
// bytes stored, whatever the page size and however the overflow chains lie after deletes
// and updates, and a window never outlives a change another connection commits.
#include "sqlite/read_ahead_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jex/document_connection.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::Bytes;
using test::ScratchDir;

// Writes BLOBs through ordinary SQLite connections and reads them back through a document
// connection while a ScopedReadAhead is held on it, comparing the result with bytes kept in
// memory. The first test builds a fragmented file with scatter(), closes it and reads it in key
// order and then shuffled. The second keeps a writer and a reader open together and replaces the
// row between reads. An ASSERT inside a helper leaves only that helper, so the test itself carries
// on after such a failure.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "") << " in " << sql;
}

// Takes one draw from the generator per byte, so an added or resized call changes everything drawn
// after it, including the sizes and ids scatter() picks.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

void put(sqlite3* db, const std::string& sql, std::int64_t id, const Bytes& data) {
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_int64(stmt, 1, id);
  // SQLITE_STATIC makes SQLite use the caller's buffer without copying, so data must stay
  // unchanged until the statement is finalized below. An empty vector may pass a null pointer,
  // which stores NULL. rows() reads that as zero bytes, so the comparison still holds.
  sqlite3_bind_blob(stmt, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
}

// Every row of `sql` (id, data) in the order the query gives.
std::vector<std::pair<std::int64_t, Bytes>> rows(sqlite3* db, const std::string& sql) {
  std::vector<std::pair<std::int64_t, Bytes>> out;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  // Kept outside the loop so that the check after it can tell the normal end, SQLITE_DONE, from a
  // read error that cut the rows short.
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
    const int n = sqlite3_column_bytes(stmt, 1);
    // Copies the bytes at once, since the column pointer is valid only until the next step.
    out.emplace_back(sqlite3_column_int64(stmt, 0), Bytes(data, data + n));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return out;
}

// On failure the returned connection is empty, and the callers' ASSERT_TRUE stops the test before
// it is used.
Connection open_reader(const std::filesystem::path& file) {
  auto db = open_document_connection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(db.has_value());
  return db ? std::move(*db) : Connection{};
}

// Rows written, deleted, grown and shrunk at random in a rowid table and a WITHOUT ROWID
// one (like the chunk tables), so that overflow chains reuse freed pages out of order.
std::map<std::int64_t, Bytes> scatter(sqlite3* db, std::mt19937& rng) {
  // Sizes run from nothing to 1048576 bytes. Those from 70000 up exceed even the largest page size
  // tested, 65536, so they overflow at each setting. The 0 to 2 bytes added below shift the
  // lengths: 4096 may become 4098.
  const std::vector<std::size_t> sizes = {0, 1, 500, 4092, 4096, 70000, 262144, 300001, 1 << 20};
  std::map<std::int64_t, Bytes> stored;
  const std::string insert_t = "INSERT OR REPLACE INTO t (id, data) VALUES (?1, ?2)";
  const std::string insert_w = "INSERT OR REPLACE INTO w (k, i, data) VALUES ('k', ?1, ?2)";
  for (int step = 0; step < 40; ++step) {
    // Twelve ids over forty steps must repeat, so later writes replace earlier rows with longer or
    // shorter ones. About one step in four deletes.
    const std::int64_t id = static_cast<std::int64_t>(rng() % 12);
    if (rng() % 4 == 0) {
      exec(db, "DELETE FROM t WHERE id = " + std::to_string(id) +
                   "; DELETE FROM w WHERE i = " + std::to_string(id));
      // Keeps the map in step with both tables. Erasing an absent id does nothing, just as the
      // DELETE does.
      stored.erase(id);
      continue;
    }
    Bytes data = random_bytes(rng, sizes[rng() % sizes.size()] + rng() % 3);
    put(db, insert_t, id, data);
    put(db, insert_w, id, data);
    // Moved only after both inserts, which still need the bytes.
    stored[id] = std::move(data);
  }
  return stored;
}

TEST(ReadAheadVfs, ReadsTheStoredBytesOfScatteredBlobsAtEveryPageSize) {
  for (int page_size : {512, 4096, 65536}) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE("page size " + std::to_string(page_size) + ", seed " + std::to_string(seed));
      ScratchDir dir("read-ahead");
      const auto file = dir / "scattered.db";
      std::mt19937 rng(seed);
      std::map<std::int64_t, Bytes> stored;
      {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // The page size has to be set before the first table is created, because it is fixed once
        // the database has content.
        exec(db, "PRAGMA synchronous = OFF; PRAGMA page_size = " + std::to_string(page_size) +
                     "; CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB);"
                     " CREATE TABLE w (k TEXT, i INTEGER, data BLOB, PRIMARY KEY (k, i))"
                     " WITHOUT ROWID;");
        stored = scatter(db, rng);
        sqlite3_close(db);
      }
      // The map iterates in ascending id order, which is what ORDER BY gives, so the two lists can
      // be compared whole.
      const std::vector<std::pair<std::int64_t, Bytes>> expected(stored.begin(), stored.end());
      Connection reader = open_reader(file);
      ASSERT_TRUE(reader);
      const ScopedReadAhead read_ahead(reader.get());
      for (const char* table : {"t", "w"}) {
        const std::string id = std::string(table) == "t" ? "id" : "i";
        EXPECT_EQ(rows(reader.get(), "SELECT " + id + ", data FROM " + table + " ORDER BY " + id),
                  expected)
            << table;
        // One row at a time, in a shuffled order: each read starts away from the last.
        auto order = expected;
        std::shuffle(order.begin(), order.end(), rng);
        for (const auto& [key, data] : order) {
          const auto one = rows(reader.get(), "SELECT " + id + ", data FROM " + table + " WHERE " +
                                                  id + " = " + std::to_string(key));
          ASSERT_EQ(one.size(), 1u);
          EXPECT_EQ(one[0].second, data) << table << " row " << key;
        }
      }
    }
  }
}

TEST(ReadAheadVfs, SeesWhatAnotherConnectionCommitsBetweenReads) {
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    ScratchDir dir("read-ahead-change");
    const auto file = dir / "changed.db";
    std::mt19937 rng(7);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    exec(writer, std::string("PRAGMA synchronous = OFF; PRAGMA journal_mode = ") + journal +
                     "; CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)");
    const std::string replace = "INSERT OR REPLACE INTO t (id, data) VALUES (?1, ?2)";
    put(writer, replace, 1, random_bytes(rng, 600000));
    Connection reader = open_reader(file);
    ASSERT_TRUE(reader);
    const ScopedReadAhead read_ahead(reader.get());
    for (int round = 0; round < 3; ++round) {
      const Bytes next = random_bytes(rng, 600000);
      (void)rows(reader.get(), "SELECT id, data FROM t");  // fills windows with the old bytes
      // The write can go through because rows() has finalized its statement and the reader holds
      // no lock. A SELECT left open would block the commit in DELETE mode.
      put(writer, replace, 1, next);
      // A WAL commit stays in the log at first. The checkpoint moves it into the database file, so
      // the bytes there change under the reader as they do in DELETE mode.
      if (std::string(journal) == "WAL") exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
      const auto seen = rows(reader.get(), "SELECT id, data FROM t");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].second, next) << "round " << round;
    }
    reader.reset();
    sqlite3_close(writer);
  }
}

}  // namespace
}  // namespace jex
