// Chunked payload storage: chunk layouts, row checks with their exact texts, the payload
// readers of checkpoints and deltas, the streams into sinks and files, and the bounded
// memory of streaming a large payload.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jex/document.h"
#include "storage/chunks/chunks.h"
#include "storage/chunks/payloads.h"
#include "storage/schema/database.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

// Bytes, 8 * 1024 * 1024. It lies inside the 4 MiB to 16 MiB range that
// ChunkSize.BoundsAreInclusive pins down, so write_chunks accepts it as a chunk size.
constexpr std::uint64_t kMiB8 = 8388608;

// This process's scratch folder, removed when the test program ends.
fs::path scratch_root() {
  const char* base = std::getenv("JEX_TEST_TMP");
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folders. JEX_TEST_TMP, when set, replaces the system's temporary folder as the parent.
  return fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
         ("chunk_store-" + std::to_string(::getpid()));
}

class ScratchCleanup : public testing::Environment {
 public:
  void TearDown() override {
    // The error_code overload reports a failed removal by value instead of throwing, so leftovers
    // in the folder cannot turn a finished run into a failure.
    std::error_code ec;
    fs::remove_all(scratch_root(), ec);
  }
};
// Registration happens during static initialisation because GoogleTest needs its environments
// before the tests are run. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const kScratchCleanup =
    testing::AddGlobalTestEnvironment(new ScratchCleanup);

// Returns an empty folder. A second call with the same name wipes what the first one held, so
// tests must use different names.
fs::path scratch_dir(const std::string& name) {
  fs::path dir = scratch_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Deterministic bytes that depend on position and seed: pattern(3) is 0, 131, 6 (262 & 0xff) and
// pattern(3, 1) is 1, 132, 7. The i >> 13 term shifts the sequence by one every 8192 bytes, so
// neighbouring blocks of that size differ.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i * 131 + (i >> 13) + seed) & 0xff);
  return b;
}

fs::path fresh_db_path() {
  static int n = 0;
  // Being static, the folder is emptied on the first call alone. Calling scratch_dir each time
  // would delete the databases handed out earlier.
  static const fs::path dir = scratch_dir("db");
  return dir / ("doc-" + std::to_string(++n) + ".jex");
}

// A freshly bootstrapped document database; foreign keys off so chunk rows can be written
// for owners the test does not create.
class Db {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
  // is recorded with EXPECT and the handle becomes null.
  explicit Db(const fs::path& path = fresh_db_path()) {
    auto db = open_or_bootstrap_document(path.string());
    EXPECT_TRUE(db) << db.error().text();
    db_ = db.value_or(nullptr);
    // This setting belongs to the connection and has no effect inside a transaction, so it is
    // issued here, before a test can begin one.
    exec("PRAGMA foreign_keys = OFF;");
  }
  // The v2 close also accepts a connection with unfinalized statements and releases it once they
  // are gone. That matters when an ASSERT leaves a test between prepare and finalize.
  ~Db() { sqlite3_close_v2(db_); }
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    // A failed ASSERT returns from exec but not from the calling test, which carries on with its
    // next line. The SQL is cut to 200 characters to keep the message short.
    ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql.substr(0, 200);
  }

  // Inserts one raw chunk row: data is a BLOB of `stored` bytes unless `as_text`.
  void raw_chunk(const ChunkTable& t, const std::string& owner, std::int64_t index,
                 std::int64_t offset, std::int64_t size, std::size_t stored, bool as_text = false) {
    // The INSERT names no columns, so it relies on every chunk table having the order owner,
    // index, offset, size, data. Declared size and stored length are separate arguments so that a
    // test can make them disagree.
    sqlite3_stmt* s = nullptr;
    std::string q = "INSERT INTO " + std::string(t.table) + " VALUES (?1, ?2, ?3, ?4, ?5)";
    ASSERT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &s, nullptr), SQLITE_OK);
    // The chunk index is the seed, so expected bytes can be rebuilt without reading the row: chunk
    // 1 with 2 bytes holds pattern(2, 1).
    Bytes data = pattern(stored, static_cast<std::uint8_t>(index));
    sqlite3_bind_text(s, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, index);
    sqlite3_bind_int64(s, 3, offset);
    sqlite3_bind_int64(s, 4, size);
    // A text row holds "abc" whatever `stored` says. For an empty blob the pointer must still be
    // non-null, because SQLite binds a null pointer as SQL NULL, and an empty vector may return
    // one; the "" literal with length 0 gives a zero-length BLOB.
    if (as_text)
      sqlite3_bind_text(s, 5, "abc", 3, SQLITE_TRANSIENT);
    else
      sqlite3_bind_blob(s, 5, data.empty() ? "" : static_cast<const void*>(data.data()),
                        static_cast<int>(data.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
  }

  struct Row {
    std::int64_t index, offset, size;
    std::int64_t stored;
    bool operator==(const Row&) const = default;
  };
  // Reads the table with its own SQL rather than through read_chunks, so the write tests can judge
  // the stored rows independently of the readers. An owner without rows gives an empty vector.
  std::vector<Row> rows(const ChunkTable& t, const std::string& owner) {
    std::vector<Row> out;
    sqlite3_stmt* s = nullptr;
    std::string q = "SELECT chunk_index, offset_bytes, size_bytes, length(data) FROM " +
                    std::string(t.table) + " WHERE " + std::string(t.key_column) +
                    " = ?1 ORDER BY chunk_index";
    EXPECT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
      out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                     sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3)});
    sqlite3_finalize(s);
    return out;
  }

  // Version rows the payload functions look up.
  void checkpoint(const std::string& id, const std::string& size_bytes = "NULL",
                  const std::string& storage_key = "NULL") {
    static int n = 0;
    ++n;
    exec(
        "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp, "
        "storage_key, size_bytes) VALUES ('" +
        id + "', 'chain', " + std::to_string(n) + ", 1, 0, " + storage_key + ", " + size_bytes +
        ");");
  }
  void delta(const std::string& id, const std::string& size_bytes = "NULL") {
    static int n = 1000;
    ++n;
    exec(
        "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number, "
        "schema_version, timestamp, size_bytes) VALUES ('" +
        id + "', 'c', 'chain', 1, " + std::to_string(n) + ", 1, 0, " + size_bytes + ");");
  }
  void revision(const std::string& id, std::int64_t size_bytes) {
    exec(
        "INSERT INTO external_file_revisions (id, file_id, size_bytes, mime_type, created) "
        "VALUES ('" +
        id + "', 'f', " + std::to_string(size_bytes) + ", 'image/png', 0);");
  }

 private:
  sqlite3* db_ = nullptr;
};

// A sink that keeps everything, optionally failing on the n-th write.
class MemorySink : public ByteWriter {
 public:
  // The index counts from 0: fail_at 1 refuses the second write. The default of -1 matches no
  // write, since the counter starts at 0.
  explicit MemorySink(int fail_at = -1) : fail_at_(fail_at) {}
  stream::IoResult write_all(std::span<const std::uint8_t> bytes) override {
    // The counter advances on refused writes too, so one call fails and a later one would succeed
    // again. A refused write adds nothing to `data`.
    if (writes_++ == fail_at_)
      return std::unexpected(JexError::stream(stream::FailureKind::Sink, "disk full"));
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  Bytes data;

 private:
  int fail_at_;
  int writes_ = 0;
};

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ----------------------------------------------------------------------------------------
// Writing and reading chunks

TEST(ChunkSize, BoundsAreInclusive) {
  // Both limits are tried together with the value just outside them: 4194304 (4 MiB) passes and
  // 4194303 fails, 16777216 (16 MiB) passes and 16777217 fails.
  struct Case {
    std::uint64_t size;
    bool ok;
  } cases[] = {{4194303, false}, {4194304, true},   {8388608, true},
               {16777216, true}, {16777217, false}, {0, false}};
  for (const auto& c : cases) {
    auto r = validate_chunk_size(c.size);
    EXPECT_EQ(r.has_value(), c.ok) << c.size;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(),
                "invalid data: external file chunk size must be between 4194304 and 16777216 "
                "bytes, got " +
                    std::to_string(c.size));
    }
  }
}

TEST(WriteChunks, InvalidChunkSizeLeavesExistingRows) {
  Db db;
  Bytes old = pattern(10);
  ASSERT_TRUE(write_chunks(db.get(), REVISION_CHUNKS, "r1", old, kMiB8));
  // The size is one byte over the limit. It must be checked before the old rows are deleted,
  // otherwise a refused call would lose the stored payload.
  auto r = write_chunks(db.get(), REVISION_CHUNKS, "r1", pattern(5), 16777217);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), JexError::Kind::InvalidData);
  EXPECT_EQ(db.rows(REVISION_CHUNKS, "r1"), (std::vector<Db::Row>{{0, 0, 10, 10}}));
}

TEST(WriteChunks, CutsPayloadIntoFullChunksAndRemainder) {
  Db db;
  // 16777316 bytes: two full chunks at offsets 0 and 8388608, then the remaining 100 bytes at
  // 16777216.
  const Bytes payload = pattern(2 * kMiB8 + 100);
  auto n = write_chunks(db.get(), CHECKPOINT_CHUNKS, "c1", payload, kMiB8);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, payload.size());
  EXPECT_EQ(db.rows(CHECKPOINT_CHUNKS, "c1"), (std::vector<Db::Row>{{0, 0, 8388608, 8388608},
                                                                    {1, 8388608, 8388608, 8388608},
                                                                    {2, 16777216, 100, 100}}));
  Bytes back = {0xAA};  // read_chunks appends
  auto r = read_chunks(db.get(), CHECKPOINT_CHUNKS, "c1", back);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, payload.size());
  // The marker byte placed in `back` must survive, hence the extra byte here and the comparison
  // that starts at position 1.
  ASSERT_EQ(back.size(), payload.size() + 1);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.begin() + 1));

  MemorySink sink;
  auto c = copy_chunks_to_writer(db.get(), CHECKPOINT_CHUNKS, "c1", sink);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, payload.size());
  EXPECT_EQ(sink.data, payload);
}

TEST(WriteChunks, RewriteWithFewerChunksReplacesEveryRowOfTheOwnerOnly) {
  Db db;
  // Three exact chunks of 4 MiB, with no short one at the end. If the rewrite replaced just the
  // rows it needs, indexes 1 and 2 would stay behind and be read as part of the new payload.
  ASSERT_TRUE(write_chunks(db.get(), DELTA_CHUNKS, "d1", pattern(3 * 4194304), 4194304));
  ASSERT_TRUE(write_chunks(db.get(), DELTA_CHUNKS, "d2", pattern(7), 4194304));
  ASSERT_EQ(db.rows(DELTA_CHUNKS, "d1").size(), 3u);
  // A seed of 9 makes these bytes differ from the start of the old payload, so reading stale data
  // would show up.
  const Bytes shorter = pattern(5, 9);
  ASSERT_TRUE(write_chunks(db.get(), DELTA_CHUNKS, "d1", shorter, 4194304));
  EXPECT_EQ(db.rows(DELTA_CHUNKS, "d1"), (std::vector<Db::Row>{{0, 0, 5, 5}}));
  EXPECT_EQ(db.rows(DELTA_CHUNKS, "d2"), (std::vector<Db::Row>{{0, 0, 7, 7}}));
  Bytes back;
  ASSERT_TRUE(read_chunks(db.get(), DELTA_CHUNKS, "d1", back));
  EXPECT_EQ(back, shorter);
}

TEST(WriteChunks, EmptyPayloadHasNoRowsAndOneEmptyChunkReadsAsEmpty) {
  Db db;
  ASSERT_TRUE(write_chunks(db.get(), REVISION_CHUNKS, "r1", pattern(10), kMiB8));
  // Writing an empty payload still clears the ten bytes stored before; it does not insert a row of
  // size 0.
  auto n = write_chunks(db.get(), REVISION_CHUNKS, "r1", Bytes{}, kMiB8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(db.rows(REVISION_CHUNKS, "r1").empty());
  Bytes back;
  EXPECT_EQ(read_chunks(db.get(), REVISION_CHUNKS, "r1", back).value(), 0u);

  // An owner with a single zero-length chunk reads the same as an owner with no rows. The payload
  // readers do tell the two apart when a storage key is set.
  db.raw_chunk(REVISION_CHUNKS, "r2", 0, 0, 0, 0);
  EXPECT_EQ(read_chunks(db.get(), REVISION_CHUNKS, "r2", back).value(), 0u);
  EXPECT_TRUE(back.empty());
}

// However many rows of other owners come before or after (a walk steps over a few from the
// table's start and seeks past many), and whatever those rows hold, only the owner's rows
// are read, in chunk order.
TEST(ReadChunks, ReadsOnlyTheOwnersRowsWhateverLiesAroundThem) {
  for (int before : {0, 3, 64, 65, 200}) {
    SCOPED_TRACE(before);
    Db db;
    for (int i = 0; i < before; ++i)  // damaged rows: a text payload, a wrong offset
      db.raw_chunk(CHECKPOINT_CHUNKS, fmt::format("a{:03}", i), 0, 7, 3, 3, /*as_text=*/true);
    // Chunk 1 is inserted before chunk 0, so the right result has to come from ordering by index
    // and not from insertion order.
    db.raw_chunk(CHECKPOINT_CHUNKS, "m", 1, 4, 2, 2);
    db.raw_chunk(CHECKPOINT_CHUNKS, "m", 0, 0, 4, 4);
    // The key "m0" sorts right after "m" and begins with it, so a reader that matched by prefix or
    // ran past the owner's last row would hit this text payload and fail.
    db.raw_chunk(CHECKPOINT_CHUNKS, "m0", 0, 5, 1, 1, /*as_text=*/true);
    db.raw_chunk(CHECKPOINT_CHUNKS, "z", 3, 0, 0, 0, /*as_text=*/true);
    Bytes expected = pattern(4, 0);
    Bytes second = pattern(2, 1);
    expected.insert(expected.end(), second.begin(), second.end());

    Bytes back;
    EXPECT_EQ(read_chunks(db.get(), CHECKPOINT_CHUNKS, "m", back).value(), 6u);
    EXPECT_EQ(back, expected);
    MemorySink sink;
    EXPECT_EQ(copy_chunks_to_writer(db.get(), CHECKPOINT_CHUNKS, "m", sink).value(), 6u);
    EXPECT_EQ(sink.data, expected);
    // No rows exist for "b", which sorts after the "a..." keys and before "m". A seek therefore
    // lands on the rows of "m", and the reader must notice the other owner and return 0.
    EXPECT_EQ(read_chunks(db.get(), CHECKPOINT_CHUNKS, "b", back).value(), 0u);
  }
}

TEST(ReadChunks, InconsistentRowsFailWithExactTexts) {
  struct RawRow {
    std::int64_t index, offset, size;
    std::size_t stored;
    bool as_text = false;
  };
  // Each case breaks one rule of a consistent payload: indexes run 0, 1, 2 without gaps, each
  // offset equals the bytes before it, the declared size equals the stored length, and data is a
  // BLOB. Three tables are used so that the owner's wording in the message is covered as well.
  struct Case {
    const char* name;
    ChunkTable table;
    std::vector<RawRow> rows;
    std::string text;
    std::size_t delivered;  // bytes handed out before the failure
  } cases[] = {
      {"index gap",
       CHECKPOINT_CHUNKS,
       {{0, 0, 4, 4}, {2, 4, 4, 4}},
       "invalid data: checkpoint o1 expected chunk index 1, found 2",
       4},
      {"first index not 0",
       DELTA_CHUNKS,
       {{1, 0, 4, 4}},
       "invalid data: delta o1 expected chunk index 0, found 1",
       0},
      {"offset does not continue",
       REVISION_CHUNKS,
       {{0, 0, 4, 4}, {1, 5, 4, 4}},
       "invalid data: external file revision o1 expected chunk offset 4, found 5",
       4},
      {"declared size larger than data",
       CHECKPOINT_CHUNKS,
       {{0, 0, 10, 9}},
       "invalid data: checkpoint o1 chunk 0 declares 10 bytes but stores 9",
       0},
      {"data stored as text",
       DELTA_CHUNKS,
       {{0, 0, 3, 3, true}},
       "sqlite: Invalid column type Text at index: 3, name: data",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    for (const auto& r : c.rows)
      db.raw_chunk(c.table, "o1", r.index, r.offset, r.size, r.stored, r.as_text);
    Bytes back;
    auto r = read_chunks(db.get(), c.table, "o1", back);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    // Rows are checked one at a time as they are read, so chunks ahead of the bad row have already
    // been appended. With indexes 0 and 2 the buffer holds 4 bytes when the error returns, and a
    // caller must not take them for a whole payload.
    EXPECT_EQ(back.size(), c.delivered);
    MemorySink sink;
    auto w = copy_chunks_to_writer(db.get(), c.table, "o1", sink);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), c.text);
  }
}

TEST(CopyChunks, WriterFailureIsIoErrorWithItsText) {
  Db db;
  ASSERT_TRUE(write_chunks(db.get(), REVISION_CHUNKS, "r1", pattern(kMiB8 + 1), kMiB8));
  // The payload makes two chunks, 8388608 bytes and 1 byte. The second write is refused, which
  // also shows that a chunk reaches the writer in one write_all call.
  MemorySink sink(/*fail_at=*/1);
  auto r = copy_chunks_to_writer(db.get(), REVISION_CHUNKS, "r1", sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), JexError::Kind::Io);
  EXPECT_EQ(r.error().text(), "io: disk full");
  EXPECT_EQ(sink.data.size(), kMiB8);  // the first chunk stays delivered
}

TEST(RevisionChunks, ConcatJoinsStoredChunksInIndexOrderWithoutChecks) {
  Db db;
  // Index 2 with no index 1, offset 99, and a declared size of 1 for 2 stored bytes: read_chunks
  // would reject this row, while the concatenation takes the stored bytes as they are. The result
  // is 3 + 2 = 5 bytes.
  db.raw_chunk(REVISION_CHUNKS, "r1", 2, 99, 1, 2);
  db.raw_chunk(REVISION_CHUNKS, "r1", 0, 0, 3, 3);
  Bytes expected = pattern(3, 0);
  Bytes second = pattern(2, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  auto bytes = concat_revision_chunks(db.get(), "r1");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, expected);
  MemorySink sink;
  EXPECT_EQ(copy_revision_chunks_to_writer(db.get(), "r1", sink).value(), 5u);
  EXPECT_EQ(sink.data, expected);
  // An unknown revision gives an empty result here, not an error, so a caller cannot use this
  // function to learn whether a revision exists.
  EXPECT_TRUE(concat_revision_chunks(db.get(), "none").value().empty());
}

TEST(RevisionBytes, ReadsThePreChunkLayouts) {
  // A plain in-memory database is used because a bootstrapped one already has the current tables,
  // and this test needs a schema without them.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db,
               "CREATE TABLE external_file_revisions (id TEXT PRIMARY KEY, data BLOB);"
               "INSERT INTO external_file_revisions VALUES ('r1', x'0102'), ('r2', x'');",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(read_revision_bytes(db, "r1").value(), (std::optional<Bytes>(Bytes{1, 2})));
  // An empty BLOB comes back as an engaged optional holding no bytes; a missing row comes back as
  // nullopt. Callers depend on that difference.
  EXPECT_EQ(read_revision_bytes(db, "r2").value(), (std::optional<Bytes>(Bytes{})));
  EXPECT_EQ(read_revision_bytes(db, "r3").value(), std::nullopt);
  sqlite3_exec(db,
               "CREATE TABLE external_file_revision_data (revision_id TEXT PRIMARY KEY, data BLOB);"
               "INSERT INTO external_file_revision_data VALUES ('r3', x'03');",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(read_revision_bytes(db, "r3").value(), (std::optional<Bytes>(Bytes{3})));
  // Once the separate data table exists it is the one consulted, with no per-revision fallback: r1
  // still has its bytes in the older column but is now reported as absent.
  EXPECT_EQ(read_revision_bytes(db, "r1").value(), std::nullopt);
  EXPECT_TRUE(table_exists(db, "external_file_revision_data").value());
  EXPECT_FALSE(table_exists(db, "external_file_revision_chunks").value());
  EXPECT_TRUE(column_exists(db, "external_file_revisions", "data").value());
  EXPECT_FALSE(column_exists(db, "external_file_revisions", "size_bytes").value());
  sqlite3_close(db);
}

// ----------------------------------------------------------------------------------------
// Payload readers of checkpoints and deltas

TEST(PayloadReaders, ChunkedPayloadIsCheckedAgainstTheVersionRow) {
  // The size check applies when size_bytes is not NULL. The storage key counts only if there are
  // no chunk rows: a single empty chunk means the payload is here and is empty, while no rows plus
  // a key means it lives elsewhere.
  struct Case {
    const char* name;
    std::string size_bytes, storage_key;
    std::size_t stored;  // bytes written as chunks; npos: no rows at all
    std::string text;    // empty: success
  } cases[] = {
      {"size matches", "5", "NULL", 5, ""},
      {"no size declared", "NULL", "NULL", 5, ""},
      {"size differs", "6", "NULL", 5,
       "invalid data: checkpoint c1 declares 6 payload bytes but stores 5"},
      {"no rows, storage key", "NULL", "'s3://k'", std::string::npos,
       "invalid data: checkpoint c1 payload is stored externally and is not locally available"},
      {"one empty chunk, storage key", "0", "'s3://k'", 0, ""},
      {"no rows, no key, size 0", "0", "NULL", std::string::npos, ""},
      {"no rows, no key, size declared", "7", "NULL", std::string::npos,
       "invalid data: checkpoint c1 declares 7 payload bytes but stores 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    db.checkpoint("c1", c.size_bytes, c.storage_key);
    // Zero and npos differ: 0 inserts one row with an empty BLOB, npos inserts nothing.
    if (c.stored != std::string::npos)
      db.raw_chunk(CHECKPOINT_CHUNKS, "c1", 0, 0, c.stored, c.stored);
    auto r = read_checkpoint_payload(db.get(), "c1");
    if (c.text.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->size(), c.stored == std::string::npos ? 0 : c.stored);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  Db db;
  EXPECT_EQ(read_checkpoint_payload(db.get(), "c9").error().text(),
            "invalid data: checkpoint c9 does not exist");
  db.delta("d1", "3");
  db.raw_chunk(DELTA_CHUNKS, "d1", 0, 0, 2, 2);
  EXPECT_EQ(read_delta_changeset(db.get(), "d1").error().text(),
            "invalid data: delta d1 declares 3 payload bytes but stores 2");
  // This brings the stored total to the declared 3 bytes, yet the read must still fail: a matching
  // sum does not excuse the missing index 1.
  db.raw_chunk(DELTA_CHUNKS, "d1", 2, 2, 1, 1);
  EXPECT_EQ(read_delta_changeset(db.get(), "d1").error().text(),
            "invalid data: delta d1 expected chunk index 1, found 2");
}

TEST(PayloadReaders, SingleValueLayoutOfOlderDocuments) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db,
               "CREATE TABLE checkpoints (id TEXT PRIMARY KEY, data BLOB);"
               "INSERT INTO checkpoints VALUES ('c1', x'0102'), ('c2', NULL), ('c3', x''),"
               " ('c4', 'text');"
               "CREATE TABLE deltas (id TEXT PRIMARY KEY, changeset BLOB);"
               "INSERT INTO deltas VALUES ('d1', x'03'), ('d2', NULL), ('d3', x'');",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(read_checkpoint_payload(db, "c1").value(), (Bytes{1, 2}));
  // A NULL checkpoint payload reads as empty, whereas a NULL delta changeset below is a type
  // error. The two readers are deliberately held to different results here.
  EXPECT_EQ(read_checkpoint_payload(db, "c2").value(), Bytes{});
  EXPECT_EQ(read_checkpoint_payload(db, "c3").value(), Bytes{});
  EXPECT_EQ(read_checkpoint_payload(db, "c4").error().text(),
            "db: sqlite error: Invalid column type Text at index: 0, name: data");
  EXPECT_EQ(read_checkpoint_payload(db, "nope").error().text(),
            "db: sqlite error: Query returned no rows");
  EXPECT_EQ(read_delta_changeset(db, "d1").value(), (Bytes{3}));
  EXPECT_EQ(read_delta_changeset(db, "d2").error().text(),
            "db: sqlite error: Invalid column type Null at index: 0, name: changeset");
  EXPECT_EQ(read_delta_changeset(db, "d3").value(), Bytes{});

  // A layout without the payload column has nothing to give: not an empty success.
  sqlite3_exec(db,
               "CREATE TABLE c2 (id TEXT); DROP TABLE checkpoints; ALTER TABLE c2 RENAME TO "
               "checkpoints; CREATE TABLE d2 (id TEXT); DROP TABLE deltas; ALTER TABLE d2 "
               "RENAME TO deltas;",
               nullptr, nullptr, nullptr);
  // The rebuilt tables hold no rows, yet the message is about the payload and not about a missing
  // row, so the column is looked for before the version row is.
  EXPECT_EQ(read_checkpoint_payload(db, "c1").error().text(),
            "invalid data: checkpoint c1 payload is not stored in this document");
  EXPECT_EQ(read_delta_changeset(db, "d1").error().text(),
            "invalid data: delta d1 payload is not stored in this document");
  sqlite3_close(db);
}

// ----------------------------------------------------------------------------------------
// Streams

TEST(Streams, UnknownIdsFailBeforeAnythingIsWritten) {
  Db db;
  MemorySink sink;
  EXPECT_EQ(stream_checkpoint_data(db.get(), "c9", sink).error().text(),
            "invalid data: checkpoint c9 does not exist");
  EXPECT_EQ(stream_delta_changeset(db.get(), "d9", sink).error().text(),
            "invalid data: delta d9 does not exist");
  EXPECT_EQ(stream_external_file_revision(db.get(), "r9", sink).error().text(),
            "invalid data: external file revision r9 was not found");

  const fs::path dir = scratch_dir("unknown");
  const fs::path out = dir / "out.bin";
  auto r = stream_checkpoint_data_to_path(db.get(), "c9", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid data: checkpoint c9 does not exist");
  // The folder must be empty, so neither the output nor a temporary file may remain after the id
  // is rejected.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Streams, RevisionStreamChecksRowsAndDeclaredSize) {
  // In the index gap case the 4 + 4 stored bytes equal the declared 8, so just the index check can
  // catch it. The size cases have consistent rows (4 + 3 = 7 against 8), which leaves the total as
  // the one thing wrong.
  struct Case {
    const char* name;
    std::int64_t size_bytes;
    std::vector<std::array<std::int64_t, 4>> rows;  // index, offset, size, stored
    std::string text;
  } cases[] = {
      {"two chunks", 7, {{0, 0, 4, 4}, {1, 4, 3, 3}}, ""},
      {"no bytes, size 0", 0, {}, ""},
      {"size differs",
       8,
       {{0, 0, 4, 4}, {1, 4, 3, 3}},
       "invalid data: external file revision r1 declares 8 payload bytes but stores 7"},
      {"no bytes, size declared",
       5,
       {},
       "invalid data: external file revision r1 declares 5 payload bytes but stores 0"},
      {"index gap",
       8,
       {{0, 0, 4, 4}, {2, 4, 4, 4}},
       "invalid data: external file revision r1 expected chunk index 1, found 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    db.revision("r1", c.size_bytes);
    for (const auto& r : c.rows) db.raw_chunk(REVISION_CHUNKS, "r1", r[0], r[1], r[2], r[3]);
    MemorySink sink;
    auto n = stream_external_file_revision(db.get(), "r1", sink);
    if (c.text.empty()) {
      ASSERT_TRUE(n) << n.error().text();
      EXPECT_EQ(*n, static_cast<std::uint64_t>(c.size_bytes));
      EXPECT_EQ(sink.data.size(), static_cast<std::size_t>(c.size_bytes));
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().text(), c.text);
    }
  }
}

TEST(Streams, FallBackToTheSingleValueLayoutWithoutChunkTables) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db,
               "CREATE TABLE checkpoints (id TEXT PRIMARY KEY, data BLOB);"
               "INSERT INTO checkpoints VALUES ('c1', x'010203');"
               "CREATE TABLE deltas (id TEXT PRIMARY KEY, changeset BLOB);"
               "INSERT INTO deltas VALUES ('d1', NULL);"
               "CREATE TABLE external_file_revisions (id TEXT PRIMARY KEY, data BLOB);"
               "INSERT INTO external_file_revisions VALUES ('r1', x'09'), ('r2', NULL);",
               nullptr, nullptr, nullptr);
  // One sink serves all the calls, so the comparison with 1, 2, 3, 9 further down also shows that
  // the failed delta stream wrote nothing.
  MemorySink sink;
  EXPECT_EQ(stream_checkpoint_data(db, "c1", sink).value(), 3u);
  EXPECT_EQ(stream_delta_changeset(db, "d1", sink).error().text(),
            "db: sqlite error: Invalid column type Null at index: 0, name: changeset");
  EXPECT_EQ(stream_external_file_revision(db, "r1", sink).value(), 1u);
  EXPECT_EQ(sink.data, (Bytes{1, 2, 3, 9}));
  // The revision stream reports a wrong column type with the prefix "sqlite:", while the
  // checkpoint and delta readers use "db: sqlite error:". The texts are compared exactly, so the
  // two must not be merged.
  EXPECT_EQ(stream_external_file_revision(db, "r2", sink).error().text(),
            "sqlite: Invalid column type Null at index: 0, name: data");
  sqlite3_close(db);
}

TEST(StreamsToPath, ReplaceTheOutputOnlyOnSuccess) {
  Db db;
  const Bytes payload = pattern(kMiB8 + 3);
  db.checkpoint("c1", std::to_string(payload.size()));
  ASSERT_TRUE(write_chunks(db.get(), CHECKPOINT_CHUNKS, "c1", payload, kMiB8));
  // Both delta rows are consistent in index, offset and size, so the error comes from the total of
  // 8 bytes against 4, which is known only after every chunk has been read.
  db.delta("d1", "4");
  db.raw_chunk(DELTA_CHUNKS, "d1", 0, 0, 4, 4);
  db.raw_chunk(DELTA_CHUNKS, "d1", 1, 4, 4, 4);  // 8 bytes stored, 4 declared

  const fs::path dir = scratch_dir("to-path");
  const fs::path out = dir / "out.bin";
  { std::ofstream(out) << "old content"; }

  auto bad = stream_delta_changeset_to_path(db.get(), "d1", out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid data: delta d1 declares 4 payload bytes but stores 8");
  // By the time the total is found wrong, the chunks have been streamed, so they must have gone
  // somewhere other than the output file for its old content to survive.
  EXPECT_EQ(read_file(out), "old content");

  auto n = stream_checkpoint_data_to_path(db.get(), "c1", out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, payload.size());
  const std::string written = read_file(out);
  EXPECT_EQ(written.size(), payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                         reinterpret_cast<const std::uint8_t*>(written.data())));
  // Nothing but the output is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(StreamsToPath, ReplaceTheFileALinkNamesAndKeepItsPermissions) {
  Db db;
  db.revision("r1", 3);
  db.raw_chunk(REVISION_CHUNKS, "r1", 0, 0, 3, 3);
  const fs::path dir = scratch_dir("link");
  const fs::path target = dir / "target.bin";
  const fs::path link = dir / "link.bin";
  { std::ofstream(target) << "old"; }
  // Owner read and write alone is set explicitly, so that a replacement file created with default
  // permissions would normally differ.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, link);
  ASSERT_TRUE(stream_external_file_revision_to_path(db.get(), "r1", link));
  // Renaming a finished file onto the link's own path would replace the link with a regular file
  // and leave target.bin unchanged. The link has to be resolved before the replacement.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(target), 3u);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StreamsToPath, OutputThatCannotBeCreatedIsAnOutputFileError) {
  Db db;
  // An empty payload with a declared size of 0 is valid, so any failure below comes from the
  // output path.
  db.revision("r1", 0);
  const fs::path dir = scratch_dir("output-errors");
  struct Case {
    const char* name;
    fs::path out;
    int os_error;
  } cases[] = {
      {"missing folder", dir / "missing" / "out.bin", ENOENT},
      {"folder of that name", dir, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = stream_external_file_revision_to_path(db.get(), "r1", c.out);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), JexError::Kind::OutputFile);
    EXPECT_EQ(r.error().os_error(), c.os_error);
    EXPECT_EQ(r.error().detail(), std::strerror(c.os_error));
  }
  // The NUL is added through a counted string, since a literal passed as a C string would end
  // there. System calls would see the path cut to "out.bin", and the empty folder checked at the
  // end shows that no such file was created.
  const std::string with_nul = (dir / "out.bin").string() + std::string(1, '\0') + "x";
  auto r = stream_external_file_revision_to_path(db.get(), "r1", fs::path(with_nul));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io: path contains a NUL byte");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SessionStreams, RunOnAnOpenReadCopy) {
  const fs::path dir = scratch_dir("sessions");
  const fs::path doc = dir / "doc.jex";
  const Bytes payload = pattern(kMiB8 + 10);
  {
    Db db(doc);
    db.revision("r1", static_cast<std::int64_t>(payload.size()));
    ASSERT_TRUE(write_chunks(db.get(), REVISION_CHUNKS, "r1", payload, kMiB8));
    // If the database uses a write-ahead log, recent rows may sit in the log beside doc.jex. This
    // moves them into the main file and empties the log, so the document file is complete before
    // it is opened for reading.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  auto session = open_for_read(doc);
  ASSERT_TRUE(session) << session.error().text();
  MemorySink sink;
  EXPECT_EQ(stream_payload(*session, PayloadKind::ExternalFileRevision, "r1", sink).value(),
            payload.size());
  EXPECT_EQ(sink.data, payload);
  const fs::path out = dir / "r1.bin";
  auto n = stream_payload_to_path(*session, PayloadKind::ExternalFileRevision, "r1", out);
  ASSERT_TRUE(n);
  EXPECT_EQ(fs::file_size(out), payload.size());
  // The same output path is reused on purpose: the unknown checkpoint must leave the revision
  // written just before it in place, as the size check after this confirms.
  EXPECT_EQ(stream_payload_to_path(*session, PayloadKind::Checkpoint, "c1", out).error().text(),
            "invalid data: checkpoint c1 does not exist");
  EXPECT_EQ(fs::file_size(out), payload.size());

  session->close();
  // The session object outlives its connection, so streaming after close has to return an error
  // instead of using the closed handle.
  EXPECT_EQ(stream_payload(*session, PayloadKind::Delta, "d1", sink).error().text(),
            "invalid data: JexSession connection is already closed");
}

// Streaming a 256 MiB payload keeps one chunk in memory at a time. The stream runs in a
// fresh child process (this program again, filtered to the child test) and the child
// reports the peak resident size of its own address space (VmHWM; getrusage in a forked
// child would also count the pages it shared with this process before exec).
constexpr const char* kChildDbVar = "JEX_CHUNK_STREAM_CHILD_DB";
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its quarantine keeps freed chunks resident
#else
constexpr bool kAddressSanitizer = false;
#endif
// Names the file that receives the child's peak. It must be set together with the database
// variable, because SetUp passes its value on without a check.
constexpr const char* kChildReportVar = "JEX_CHUNK_STREAM_CHILD_REPORT";

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  // Returned when there is no such line, for example without /proc; the parent rejects it because
  // it requires a peak above 0.
  return -1;
}

// The child half of LargePayloadPeakRssStaysBounded: started as a fresh program (so its
// peak RSS is its own), it streams the payload, writes its peak and ends before any test
// runs. It is an environment rather than a test so that a normal run has nothing to skip.
class StreamingChild : public testing::Environment {
 public:
  void SetUp() override {
    const char* db_path = std::getenv(kChildDbVar);
    // _Exit ends the process here without running tests, environment teardown or static
    // destructors. The return value of stream becomes the exit status that the parent checks.
    if (db_path != nullptr) std::_Exit(stream(db_path, std::getenv(kChildReportVar)));
  }

 private:
  static int stream(const char* db_path, const char* report) {
    sqlite3* db = nullptr;
    // Without the CREATE flag a missing file is an error (status 2) instead of a new empty
    // database.
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
    class Discard : public ByteWriter {
     public:
      stream::IoResult write_all(std::span<const std::uint8_t> b) override {
        // One byte in every 4096 is read, which touches the delivered data throughout at little
        // cost and stores none of it.
        for (std::size_t i = 0; i < b.size(); i += 4096) sum += b[i];
        return {};
      }
      std::uint64_t sum = 0;
    } sink;
    auto n = stream_checkpoint_data(db, "big", sink);
    sqlite3_close(db);
    if (!n) {
      std::fprintf(stderr, "streaming failed: %s\n", n.error().text().c_str());
      return 3;
    }
    // 32 * 8388608 is 268435456 bytes, or 256 MiB. A short stream would make the memory figure
    // meaningless, so it gets its own exit status.
    if (*n != 32 * kMiB8) return 4;
    // VmHWM is a high-water mark, so reading it after the stream still gives the peak. The
    // temporary ofstream is closed at the end of this statement, which is needed because _Exit
    // would not flush it.
    std::ofstream(report) << peak_rss_kib();
    return 0;
  }
};
const testing::Environment* const kStreamingChild =
    testing::AddGlobalTestEnvironment(new StreamingChild);

TEST(StreamingMemory, LargePayloadPeakRssStaysBounded) {
  const fs::path dir = scratch_dir("large");
  const fs::path path = dir / "big.sqlite";
  {
    Db db(path);
    db.exec("PRAGMA synchronous = OFF; BEGIN;");
    db.checkpoint("big", std::to_string(32 * kMiB8));
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db.get(), "INSERT INTO checkpoint_data_chunks VALUES ('big', ?1, ?2, ?3, ?4)", -1,
                  &s, nullptr),
              SQLITE_OK);
    Bytes chunk = pattern(kMiB8);  // one reused buffer: the payload is never whole here
    for (int i = 0; i < 32; ++i) {
      // Marks each row with its index in the first byte, so the 32 chunks are not identical.
      chunk[0] = static_cast<std::uint8_t>(i);
      sqlite3_bind_int64(s, 1, i);
      // The last row, i = 31, starts at 260046848, and adding its 8388608 bytes gives the
      // 268435456 declared for the checkpoint.
      sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(i * kMiB8));
      sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(kMiB8));
      // SQLITE_STATIC makes SQLite use the buffer in place instead of copying 8 MiB per row. The
      // buffer must then stay unchanged until the step is done; the next change to chunk[0] comes
      // after the reset.
      sqlite3_bind_blob(s, 4, chunk.data(), static_cast<int>(chunk.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    db.exec("COMMIT;");
  }
  const fs::path report = dir / "peak.txt";
  // The child sets both variables in its own environment, so the parent's stays as it was, and
  // then replaces itself with this same program. No test filter is passed, because StreamingChild
  // ends the process during set-up. Status 127 means that the exec failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildDbVar, path.c_str(), 1);
    ::setenv(kChildReportVar, report.c_str(), 1);
    ::execl("/proc/self/exe", "jex_chunk_store_test", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Rules out a child killed by a signal, for which the exit status below would have no meaning. A
  // normal exit with 2, 3 or 4 points to the open, the stream or the byte count.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  long peak_kib = -1;
  std::ifstream(report) >> peak_kib;
  // Catches a report that is missing or unreadable as well as the -1 of peak_rss_kib: the value
  // stays -1 if the file cannot be opened and becomes 0 if no number can be parsed.
  ASSERT_GT(peak_kib, 0);
  RecordProperty("peak_rss_kib", static_cast<int>(peak_kib));
  // The skip comes after the checks on the child, so under AddressSanitizer the stream must still
  // succeed. It also returns before the folder is removed, which is then left to ScratchCleanup.
  if (kAddressSanitizer) GTEST_SKIP() << "peak RSS is not meaningful under AddressSanitizer";
  // The limit is 40960 KiB, or 40 MiB: room for the program, SQLite's cache and a few 8 MiB chunk
  // buffers, but far below the 256 MiB that holding the whole payload would take.
  EXPECT_LT(peak_kib, 40 * 1024) << "peak RSS of streaming 256 MiB: " << peak_kib << " KiB";
  // Frees the large database right away instead of keeping it on disk until the test program ends.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace jex
