// Single steps of the upgrade: the registry, the chunking of legacy payloads, the legacy
// normalisation's recovery of revision bytes, the model thumbnail column, tables that
// refer to rebuilt tables, and what a failing script leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/chunks/chunks.h"
#include "storage/schema/database.h"
#include "storage/schema/migrations.h"
#include "support/legacy_documents.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::exec;
using test::one;
using test::rows;
using Rows = std::vector<std::string>;

// Closes its handle at scope exit, so an ASSERT that returns early from a test still releases the
// database. sqlite3_close_v2 accepts null, which is what db holds until a handle is assigned. The
// struct can be copied, but two copies would close one handle twice.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

// Builds the fixture of `version`, changes it with `edit` on a plain connection and opens
// it with the library: the error text as a Python caller sees it, or "ok".
std::string upgrade(const std::filesystem::path& p, std::int64_t version, const std::string& edit) {
  test::build_legacy_document(p, version);
  if (!edit.empty()) {
    // The raw connection lives in this block alone: the edit is committed and its handle closed
    // before the library opens the same path.
    Connection raw{test::open_raw(p)};
    exec(raw.db, edit);
  }
  auto db = open_or_bootstrap_document(p.string());
  // Wrapping the error here is what puts "db: " in front of the expected texts.
  // RestoresTheConnectionSettings calls upgrade_document directly and expects the text without it.
  if (!db) return JexError::db(db.error()).text();
  sqlite3_close_v2(*db);
  return "ok";
}

// Walks the registry as one path from 3000000 to the current version, where a step has to start at
// the version its predecessor ended on. A new script therefore needs its own entry, a matching
// neighbour and a new count here.
TEST(MigrationRegistry, ChainsTwelveScriptsThatSetTheirTargetVersion) {
  auto registry = migration_registry();
  // An ASSERT, because front() and back() below have no defined result on an empty registry.
  ASSERT_EQ(registry.size(), 12u);
  EXPECT_EQ(registry.front().from_version, 3000000);
  EXPECT_EQ(registry.back().to_version, kCurrentSchemaVersion);
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const MigrationStep& step = registry[i];
    if (i > 0) {
      EXPECT_EQ(step.from_version, registry[i - 1].to_version);
    }
    const std::string arrow = step.from_version >= 3000007 ? " -> " : " \u2192 ";
    EXPECT_TRUE(step.script.starts_with("-- Migration: " + std::to_string(step.from_version) +
                                        arrow + std::to_string(step.to_version) + "\n"))
        << step.from_version;
    // These searches prove that the script opens a transaction, sets the version and commits, but
    // not that it does so in this order.
    EXPECT_NE(step.script.find("BEGIN IMMEDIATE;"), std::string_view::npos);
    EXPECT_NE(step.script.find("PRAGMA user_version = " + std::to_string(step.to_version) + ";"),
              std::string_view::npos);
    EXPECT_NE(step.script.find("COMMIT;"), std::string_view::npos);
  }
}

// Payload sizes and the chunk rows they become: (chunk_index, offset_bytes, size_bytes).
struct ChunkCase {
  const char* name;
  std::int64_t size;
  Rows chunks;
};

// A chunk holds 8 MiB, which is 8388608 bytes. Twenty million bytes fill two chunks and leave
// 20000000 - 16777216 = 3222784 for the third. A payload of exactly one chunk gets no empty second
// row, yet an empty payload still gets one row of size 0.
const std::vector<ChunkCase> kChunkCases = {
    {"twenty million bytes", 20000000, {"0|0|8388608", "1|8388608|8388608", "2|16777216|3222784"}},
    {"exactly one chunk", 8388608, {"0|0|8388608"}},
    {"one byte over", 8388609, {"0|0|8388608", "1|8388608|1"}},
    {"empty", 0, {"0|0|0"}},
};

// Zero needs its own literal, because SQLite's randomblob returns one byte for an argument below
// 1.
std::string random_payload(std::int64_t size) {
  return size == 0 ? "X''" : "randomblob(" + std::to_string(size) + ")";
}

TEST(RevisionChunking, CutsLegacyRevisionBytesIntoChunksOf8MiB) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir("mig-chunks");
    test::build_legacy_document(dir / "old.jex", 3000007);
    // The payload is random, so it has to be read back before the upgrade to have something to
    // compare the chunks with.
    Bytes payload;
    {
      Connection raw{test::open_raw(dir / "old.jex")};
      // The stored size is set to 99, which is wrong for each case, so the size check after the
      // upgrade passes only if the upgrade measured the data itself.
      exec(raw.db, "UPDATE external_file_revision_data SET data = " + random_payload(c.size) +
                       "; UPDATE external_file_revisions SET size_bytes = 99;");
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(raw.db, "SELECT data FROM external_file_revision_data", -1, &stmt,
                         nullptr);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      // SQLite owns this memory and frees it at sqlite3_finalize, so the bytes are copied first.
      // For the empty payload the pointer is null and the length 0, which makes an empty range.
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
      payload.assign(p, p + sqlite3_column_bytes(stmt, 0));
      sqlite3_finalize(stmt);
    }
    auto db = open_or_bootstrap_document((dir / "old.jex").string());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    Connection conn{*db};
    EXPECT_EQ(rows(conn.db,
                   "SELECT chunk_index, offset_bytes, size_bytes FROM external_file_revision_chunks"
                   " WHERE revision_id = 'file-1_rev1' ORDER BY chunk_index"),
              c.chunks);
    // Counts the rows that break the rule. The typeof test is needed for NULL data: length(NULL)
    // is NULL, so the size comparison alone would not count such a row.
    EXPECT_EQ(one(conn.db,
                  "SELECT COUNT(*) FROM external_file_revision_chunks"
                  " WHERE size_bytes != length(data) OR typeof(data) != 'blob'"),
              "0");
    EXPECT_EQ(one(conn.db, "SELECT size_bytes FROM external_file_revisions"),
              std::to_string(c.size));
    // The sizes above say nothing about content, so the chunks are joined again through the
    // library and compared with the bytes read before the upgrade.
    Bytes back;
    auto read = read_chunks(conn.db, REVISION_CHUNKS, "file-1_rev1", back);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_TRUE(back == payload);
  }
}

// Covers three kinds of payload: cp-0 is longer than one chunk, cp-2 has NULL data and d-3 has an
// empty changeset. NULL and empty must not be treated alike. The fixture's own d-1 stands for a
// short ordinary delta.
TEST(HistoryChunking, CutsCheckpointAndDeltaPayloadsIntoChunks) {
  test::ScratchDir dir("mig-history");
  ASSERT_EQ(
      upgrade(dir / "old.jex", 3000008,
              "UPDATE checkpoints SET data = randomblob(9000000);"
              "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp,"
              " size_bytes, data) VALUES ('cp-2', 'chain-1', 2, 1, 3000, 7, NULL);"
              "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence,"
              " version_number, schema_version, timestamp, size_bytes, changeset)"
              " VALUES ('d-3', 'cp-2', 'chain-1', 1, 3, 1, 4000, 5, X'');"),
      "ok");
  Connection db{test::open_raw(dir / "old.jex")};
  // cp-2 keeps its stored size of 7, because there is no payload to measure. cp-0 gets the real
  // length of its data.
  EXPECT_EQ(rows(db.db, "SELECT id, size_bytes FROM checkpoints ORDER BY id"),
            (Rows{"cp-0|9000000", "cp-2|7"}));
  // 9000000 bytes make one full chunk and a rest of 611392. cp-2 has no row here, since NULL data
  // yields no chunks.
  EXPECT_EQ(rows(db.db,
                 "SELECT checkpoint_id, chunk_index, offset_bytes, size_bytes"
                 " FROM checkpoint_data_chunks ORDER BY checkpoint_id, chunk_index"),
            (Rows{"cp-0|0|0|8388608", "cp-0|1|8388608|611392"}));
  // d-3 was stored with size 5 but holds X'', so its size is corrected to 0, and below it still
  // has one empty chunk.
  EXPECT_EQ(rows(db.db, "SELECT id, size_bytes FROM deltas ORDER BY id"), (Rows{"d-1|2", "d-3|0"}));
  EXPECT_EQ(rows(db.db,
                 "SELECT delta_id, chunk_index, offset_bytes, size_bytes, hex(data)"
                 " FROM delta_changeset_chunks ORDER BY delta_id"),
            (Rows{"d-1|0|0|2|0405", "d-3|0|0|0|"}));
}

// Revision bytes of a 3000001 document, wherever an older writer left them.
struct RecoveryCase {
  const char* name;
  std::string edit;
  std::string outcome;
  Rows chunks;  // (chunk_index, size_bytes, hex(data)) of file-1_rev1 after the upgrade
};

// Without this column the revision row itself holds no bytes, so the recovery has to find them in
// another table or give up.
const std::string kWithoutDataColumn = "ALTER TABLE external_file_revisions DROP COLUMN data;";

// The chunk rows are inserted with index 1 before index 0, so 010203 comes out only if they are
// joined by chunk_index. Where no bytes are found, the stored size decides: 0 is accepted as an
// empty revision, while 12 means that data is lost and the upgrade stops.
const std::vector<RecoveryCase> kRecoveryCases = {
    {"bytes in the row", "", "ok", {"0|5|255044462D"}},
    {"bytes in external_file_revision_data",
     kWithoutDataColumn +
         "CREATE TABLE external_file_revision_data (revision_id TEXT PRIMARY KEY, data BLOB NOT "
         "NULL);"
         "INSERT INTO external_file_revision_data VALUES ('file-1_rev1', X'0A0B');",
     "ok",
     {"0|2|0A0B"}},
    {"bytes in the 3000001 staging table",
     kWithoutDataColumn +
         "CREATE TABLE _external_file_revision_data_v3000001 (revision_id TEXT PRIMARY KEY,"
         " data BLOB NOT NULL);"
         "INSERT INTO _external_file_revision_data_v3000001 VALUES ('file-1_rev1', X'0C');",
     "ok",
     {"0|1|0C"}},
    {"bytes in chunk rows",
     kWithoutDataColumn +
         "CREATE TABLE external_file_revision_chunks (revision_id TEXT, chunk_index INTEGER,"
         " offset_bytes INTEGER, size_bytes INTEGER, data BLOB);"
         "INSERT INTO external_file_revision_chunks VALUES ('file-1_rev1', 1, 2, 1, X'03'),"
         " ('file-1_rev1', 0, 0, 2, X'0102');",
     "ok",
     {"0|3|010203"}},
    {"no bytes and size 0",
     kWithoutDataColumn + "UPDATE external_file_revisions SET size_bytes = 0;",
     "ok",
     {"0|0|"}},
    {"no bytes and size 12",
     kWithoutDataColumn + "UPDATE external_file_revisions SET size_bytes = 12;",
     "db: bootstrap error: legacy normalization: 1 external file revisions have metadata but no"
     " recoverable data",
     {}},
};

TEST(LegacyNormalization, RecoversRevisionBytesBeforeTheFirstScript) {
  for (const RecoveryCase& c : kRecoveryCases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir("mig-recover");
    EXPECT_EQ(upgrade(dir / "old.jex", 3000001, c.edit), c.outcome);
    // A refused document was not upgraded, so there are no chunks to compare.
    if (c.outcome != "ok") continue;
    Connection db{test::open_raw(dir / "old.jex")};
    EXPECT_EQ(rows(db.db,
                   "SELECT chunk_index, size_bytes, hex(data) FROM"
                   " external_file_revision_chunks ORDER BY chunk_index"),
              c.chunks);
    // Wherever the bytes came from, neither the old data table nor the staging table, nor an index
    // named after them, may remain after the upgrade.
    EXPECT_EQ(rows(db.db, "SELECT name FROM sqlite_master WHERE name LIKE '%revision_data%'"),
              Rows{});
  }
}

// The file's bytes without the header's change counter and version-valid-for number, which
// a rolled-back write transaction still advances.
test::Bytes without_change_counters(test::Bytes bytes) {
  // Both fields are four bytes long, at offsets 24 and 92 of the SQLite header. The size test
  // keeps a file shorter than the header from being written past its end.
  for (std::size_t offset : {24, 25, 26, 27, 92, 93, 94, 95}) {
    if (offset < bytes.size()) bytes[offset] = 0;
  }
  return bytes;
}

TEST(LegacyNormalization, LeavesTheDatabaseAsItWasWhenItFails) {
  test::ScratchDir dir("mig-recover-fail");
  test::build_legacy_document(dir / "old.jex", 3000001);
  {
    Connection raw{test::open_raw(dir / "old.jex")};
    // The data table exists but is empty, so the recovery finds a source without finding bytes,
    // and the size of 12 makes it fail.
    exec(raw.db, kWithoutDataColumn +
                     "UPDATE external_file_revisions SET size_bytes = 12;"
                     "CREATE TABLE external_file_revision_data (revision_id TEXT, data BLOB);");
  }
  // The block above has closed its connection, so nothing of the edit still waits in a write-ahead
  // log outside the file read here.
  const test::Bytes before = without_change_counters(test::read_bytes(dir / "old.jex"));
  auto db = open_or_bootstrap_document((dir / "old.jex").string());
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(without_change_counters(test::read_bytes(dir / "old.jex")) == before);
}

TEST(LegacyNormalization, AddsTheThumbnailColumnBeforeTheModelRebuild) {
  struct Case {
    std::int64_t version;
    Rows model;
  };
  const std::vector<Case> cases = {
      {3000003, {"model-1|NULL"}},         // the 3000003 script reads the added NULL column
      {3000004, {"model-1|<svg/>|NULL"}},  // kept as an extra column nothing reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    test::ScratchDir dir("mig-svg");
    // Dropping the column from the 3000003 fixture makes the normalisation add it back; otherwise
    // the script would fail on a missing column. The 3000004 fixture is used unedited.
    const std::string drop =
        c.version == 3000003 ? "ALTER TABLE element_model DROP COLUMN svg_path" : "";
    ASSERT_EQ(upgrade(dir / "old.jex", c.version, drop), "ok");
    Connection db{test::open_raw(dir / "old.jex")};
    // The second query also selects svg_path: its NULL shows that the column was added, and the
    // thumbnail beside it that the existing picture was kept.
    EXPECT_EQ(rows(db.db,
                   c.version == 3000003
                       ? "SELECT element_id, thumbnail FROM element_model"
                       : "SELECT element_id, CAST(thumbnail AS TEXT), svg_path FROM element_model"),
              c.model);
  }
}

// Tables that refer to a rebuilt table still refer to it, and their references hold.
TEST(RebuiltTables, KeepTheTablesThatReferToThem) {
  test::ScratchDir dir("mig-dependants");
  ASSERT_EQ(
      upgrade(dir / "old.jex", 3000000,
              "CREATE TABLE file_notes (file_id TEXT REFERENCES external_files(id), note TEXT);"
              "INSERT INTO file_notes VALUES ('file-1', 'datasheet');"
              "CREATE TABLE external_file_locators (revision_id TEXT PRIMARY KEY REFERENCES"
              " external_file_revisions(id) ON DELETE CASCADE, locator TEXT NOT NULL);"),
      "ok");
  auto db = open_or_bootstrap_document((dir / "old.jex").string());
  ASSERT_TRUE(db.has_value());
  Connection conn{*db};
  // Lists the foreign keys of the tables in the schema and keeps those whose target does not
  // exist. A rebuild can cause this, because renaming a table in SQLite can also rewrite the
  // references to it in other tables.
  EXPECT_EQ(rows(conn.db,
                 "SELECT m.name, f.\"table\" FROM sqlite_master AS m,"
                 " pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table'"
                 " AND f.\"table\" NOT IN (SELECT name FROM sqlite_master)"),
            Rows{});
  EXPECT_EQ(one(conn.db, "SELECT \"table\" FROM pragma_foreign_key_list('file_notes')"),
            "external_files");
  // The locator is added after the upgrade and must vanish with its revision. That takes both a
  // reference to the rebuilt table and foreign keys switched on for this connection.
  exec(conn.db,
       "INSERT INTO external_file_locators VALUES ('file-1_rev1', '{}');"
       "DELETE FROM external_file_revision_chunks; DELETE FROM external_file_revisions;");
  EXPECT_EQ(one(conn.db, "SELECT COUNT(*) FROM external_file_locators"), "0");
  EXPECT_EQ(rows(conn.db, "PRAGMA foreign_key_check"), Rows{});
}

// A failing script is rolled back; the steps before it stay, and a later open continues.
TEST(FailedStep, LeavesTheLastCompletedVersionAndContinuesLater) {
  test::ScratchDir dir("mig-fail");
  // The planted table stands where the script expects its search table. Its single column is x, so
  // an insert that names a column after the table, as FTS5 commands do, fails in the step from
  // 3000004.
  EXPECT_EQ(upgrade(dir / "old.jex", 3000000, "CREATE TABLE search_external_file_text (x);"),
            "db: bootstrap error: migration 3000004\u21923000005 failed: table"
            " search_external_file_text has no column named search_external_file_text");
  {
    Connection raw{test::open_raw(dir / "old.jex")};
    // The version and the referenced-files row come from steps committed earlier, while the
    // missing external_file_text_index shows that the failing script left nothing half done.
    EXPECT_EQ(one(raw.db, "PRAGMA user_version"), "3000004");
    EXPECT_EQ(
        one(raw.db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'external_file_text_index'"),
        "0");
    EXPECT_EQ(one(raw.db, "SELECT COUNT(*) FROM doc_element_referenced_files"), "1");
    exec(raw.db, "DROP TABLE search_external_file_text");
  }
  // With the obstacle gone, this open starts at 3000004 and runs the remaining steps.
  auto db = open_or_bootstrap_document((dir / "old.jex").string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  Connection conn{*db};
  EXPECT_EQ(one(conn.db, "PRAGMA user_version"), "4000002");
  EXPECT_EQ(one(conn.db, "SELECT title FROM jex_charter"), "Pump station");
}

// The script that switches foreign keys off fails: the connection gets its settings back and
// the legacy normalisation, committed before it, stays.
TEST(FailedStep, RestoresTheConnectionSettings) {
  test::ScratchDir dir("mig-fail-fk");
  test::build_legacy_document(dir / "old.jex", 3000001);
  Connection db{test::open_raw(dir / "old.jex")};
  // The first table makes the script's own CREATE TABLE fail. The second is a staging table that
  // the normalisation removes, so its absence at the end proves that this earlier work was
  // committed.
  exec(db.db,
       "CREATE TABLE _ext_revisions_new_v3000001 (x);"
       "CREATE TABLE _external_file_revision_data_v3000001 (revision_id TEXT, data BLOB);");
  // Called directly rather than through open_or_bootstrap_document, so that the connection
  // survives the failure and can be inspected.
  auto upgraded = upgrade_document(db.db, 3000001);
  ASSERT_FALSE(upgraded.has_value());
  EXPECT_EQ(upgraded.error().text(),
            "bootstrap error: migration 3000001\u21923000002 failed: table"
            " _ext_revisions_new_v3000001 already exists");
  EXPECT_EQ(one(db.db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(db.db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(db.db, "PRAGMA user_version"), "3000001");
  EXPECT_EQ(sqlite3_get_autocommit(db.db), 1);  // no transaction left open
  EXPECT_EQ(one(db.db,
                "SELECT COUNT(*) FROM sqlite_master"
                " WHERE name = '_external_file_revision_data_v3000001'"),
            "0");
}

}  // namespace
}  // namespace jex
