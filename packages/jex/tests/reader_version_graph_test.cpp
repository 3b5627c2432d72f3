// The version graph reader on hand-made connections: the seeded graph, a missing table or
// row, each structural check failing the read, the strict-only checks leading to
// recomputed metadata, and the saturating total.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <memory>
#include <string>

#include "reader/version_graph.h"

namespace jex::reader {
namespace {

// The version-control tables as a current document holds them (without the chunk tables,
// which the reader does not touch).
constexpr const char* kVersionTables = R"sql(
CREATE TABLE schema_migrations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_schema_version INTEGER NOT NULL, to_schema_version INTEGER NOT NULL,
  migration_name TEXT NOT NULL, migration_sql TEXT, reverse_migration_sql TEXT,
  migration_checksum TEXT, applied_at INTEGER NOT NULL, boundary_checkpoint_id TEXT);
CREATE TABLE version_graph (
  id INTEGER PRIMARY KEY CHECK (id = 1), current_version INTEGER NOT NULL DEFAULT 0,
  current_schema_version INTEGER NOT NULL DEFAULT 1, user_checkpoint_version_id TEXT,
  latest_version_id TEXT, chain_count INTEGER NOT NULL DEFAULT 1, total_size INTEGER);
CREATE TABLE version_chains (
  id TEXT PRIMARY KEY, schema_version INTEGER NOT NULL, start_version INTEGER NOT NULL,
  end_version INTEGER, migration_id INTEGER REFERENCES schema_migrations(id),
  root_checkpoint_id TEXT) WITHOUT ROWID;
CREATE TABLE checkpoints (
  id TEXT PRIMARY KEY, parent_id TEXT, chain_id TEXT NOT NULL,
  version_number INTEGER NOT NULL UNIQUE, schema_version INTEGER NOT NULL,
  timestamp INTEGER NOT NULL, description TEXT, is_manual_save INTEGER NOT NULL DEFAULT 0,
  is_schema_boundary INTEGER NOT NULL DEFAULT 0, user_id TEXT, data_checksum TEXT,
  storage_key TEXT, size_bytes INTEGER) WITHOUT ROWID;
CREATE TABLE deltas (
  id TEXT PRIMARY KEY, parent_id TEXT, base_checkpoint_id TEXT NOT NULL,
  chain_id TEXT NOT NULL, delta_sequence INTEGER NOT NULL,
  version_number INTEGER NOT NULL UNIQUE, schema_version INTEGER NOT NULL,
  timestamp INTEGER NOT NULL, description TEXT, is_manual_save INTEGER NOT NULL DEFAULT 0,
  user_id TEXT, changeset_checksum TEXT, size_bytes INTEGER) WITHOUT ROWID;
INSERT INTO version_graph (id, current_version, current_schema_version, chain_count)
  VALUES (1, 0, 1, 1);
)sql";

// A consistent history: chain c1 (schema 2) with checkpoint k0 at 0 and deltas d1, d2 on it,
// checkpoint k3 at 3; the row's pointers and counters match.
constexpr const char* kConsistent = R"sql(
INSERT INTO schema_migrations (id, from_schema_version, to_schema_version, migration_name,
  migration_checksum, applied_at, boundary_checkpoint_id) VALUES (7, 1, 2, 'm', 'abc', 99, 'k0');
INSERT INTO version_chains VALUES ('c1', 2, 0, NULL, 7, 'k0');
INSERT INTO checkpoints (id, parent_id, chain_id, version_number, schema_version, timestamp,
  description, is_manual_save, is_schema_boundary, user_id, size_bytes)
  VALUES ('k0', NULL, 'c1', 0, 2, 1000, 'first', 1, 0, 'u1', 10),
         ('k3', 'k0', 'c1', 3, 2, 4000, NULL, 0, 1, NULL, 5);
INSERT INTO deltas (id, parent_id, base_checkpoint_id, chain_id, delta_sequence,
  version_number, schema_version, timestamp, description, is_manual_save, user_id, size_bytes)
  VALUES ('d1', NULL, 'k0', 'c1', 1, 1, 2, 2000, NULL, 0, NULL, 20),
         ('d2', 'd1', 'k0', 'c1', 2, 2, 2, 3000, 'two', 2, NULL, NULL);
UPDATE version_graph SET current_version = 3, current_schema_version = 2,
  user_checkpoint_version_id = 'k0', latest_version_id = 'k3', chain_count = 1,
  total_size = 35;
)sql";

// Closes the in-memory database when its Db goes out of scope. Each make_db call opens a separate
// database, so the rows of one test or case cannot reach another.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Runs the whole SQL text on a new database; sqlite3_exec stops at the first failing statement.
// The checks do not end the test, so after a failure the caller still gets the handle with
// whatever had been built by then.
Db make_db(const std::string& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // The handle is wrapped before any SQL runs, so it is closed on every way out.
  Db db(raw);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // The message is allocated by SQLite and belongs to the caller. It is null after success, which
  // sqlite3_free accepts.
  sqlite3_free(err);
  return db;
}

// The result has two levels: the outer one says whether the read succeeded, the inner one whether
// the document holds a graph. This helper requires both and returns the graph by value, so it
// outlives the database closed here. On failure the test is marked failed and gets an empty graph.
VersionGraph read_ok(const std::string& sql) {
  Db db = make_db(sql);
  auto g = read_version_graph(db.get());
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().text());
  // Both levels must be checked before the double dereference at the end.
  if (!g || !*g) {
    ADD_FAILURE() << "no graph";
    return {};
  }
  return **g;
}

TEST(VersionGraphReader, SeededRowReadsAsAnEmptyGraph) {
  VersionGraph g = read_ok(kVersionTables);
  // The seeded row leaves both pointers NULL, and they are read as empty strings.
  EXPECT_EQ(g.user_checkpoint_version_id, "");
  EXPECT_EQ(g.latest_version_id, "");
  EXPECT_TRUE(g.chains.empty() && g.checkpoints.empty() && g.deltas.empty());
  // The fields are current version, schema version, chain count and total size. The NULL total
  // reads as 0, and the chain count stays 1 although no chain is stored.
  EXPECT_EQ(g.metadata, (VersionGraphMetadata{0, 1, 1, 0}));
}

TEST(VersionGraphReader, MissingTableOrRowGivesNoGraph) {
  // The first database lacks the version_graph table, the second has the table but not its single
  // row. Both are a successful read without a graph, not a failure.
  for (const std::string& sql : {std::string("CREATE TABLE other (x)"),
                                 std::string(kVersionTables) + "DELETE FROM version_graph;"}) {
    Db db = make_db(sql);
    auto g = read_version_graph(db.get());
    ASSERT_TRUE(g.has_value()) << g.error().text();
    EXPECT_FALSE(g->has_value());
  }
}

TEST(VersionGraphReader, ConsistentGraphIsReturnedExactlyAsStored) {
  VersionGraph g = read_ok(std::string(kVersionTables) + kConsistent);
  EXPECT_EQ(g.user_checkpoint_version_id, "k0");
  EXPECT_EQ(g.latest_version_id, "k3");
  // The stored total 35 agrees with the rows: 10 and 5 for the checkpoints, 20 for d1, and nothing
  // for the NULL size of d2.
  EXPECT_EQ(g.metadata, (VersionGraphMetadata{3, 2, 1, 35}));
  ASSERT_EQ(g.chains.size(), 1u);
  // The chain stores only the migration id 7; the reader returns the fields of that migration row
  // in its place. The NULL end version stays absent, which marks a chain without an upper bound.
  VersionChain chain{"c1", 2, 0, std::nullopt, VersionMigration{1, 2, "m", "abc", 99, "k0"}, "k0"};
  EXPECT_EQ(g.chains[0], chain);
  ASSERT_EQ(g.checkpoints.size(), 2u);
  // Filled field by field from the k0 row, so the comparison also covers the fields left at their
  // defaults, such as the boundary flag.
  Checkpoint k0;
  k0.base = VersionBase{"k0", std::nullopt, 1000, "first", true, "u1"};
  k0.version_number = 0;
  k0.schema_version = 2;
  k0.size_bytes = 10;
  EXPECT_EQ(g.checkpoints[0], k0);
  EXPECT_TRUE(g.checkpoints[1].is_schema_boundary);
  ASSERT_EQ(g.deltas.size(), 2u);
  Delta d2;
  // The d2 row stores is_manual_save as 2, which reads as true.
  d2.base = VersionBase{"d2", "d1", 3000, "two", true, std::nullopt};
  d2.version_number = 2;
  d2.schema_version = 2;
  d2.base_checkpoint_id = "k0";
  d2.size_bytes = 0;  // NULL size
  EXPECT_EQ(g.deltas[1], d2);
}

TEST(VersionGraphReader, StructuralFaultsFailTheRead) {
  const std::string prefix = "bootstrap error: version control: ";
  // The SQL runs on the seeded tables without the consistent history, so each case brings all the
  // rows it needs. The message is given without the common prefix.
  struct Case {
    const char* what;
    const char* sql;
    const char* message;
  };
  // The counts in the messages are of offending rows only. With a chain from 0 to 2, the
  // checkpoint at 0 is accepted and the one at 3 is not, which gives 1. Likewise k belongs to
  // chain a, so only chain b has an invalid root. In the last case the migration leads to schema 3
  // while its chain has schema 2.
  const Case cases[] = {
      {"shared version number",
       "INSERT INTO version_chains VALUES ('c', 1, 0, NULL, NULL, NULL);"
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
       "  VALUES ('k', 'c', 5, 1, 0);"
       "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
       "  schema_version, timestamp) VALUES ('d', 'k', 'c', 1, 5, 1, 0);",
       "version number 5 is used by both a checkpoint and a delta"},
      {"checkpoint without its chain",
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
       "  VALUES ('k', 'nope', 0, 1, 0);",
       "1 checkpoints violate their version chain"},
      {"checkpoint past the chain's end",
       "INSERT INTO version_chains VALUES ('c', 1, 0, 2, NULL, NULL);"
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
       "  VALUES ('k', 'c', 0, 1, 0), ('k2', 'c', 3, 1, 0);",
       "1 checkpoints violate their version chain"},
      {"delta without its base",
       "INSERT INTO version_chains VALUES ('c', 1, 0, NULL, NULL, NULL);"
       "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
       "  schema_version, timestamp) VALUES ('d', 'missing', 'c', 1, 1, 1, 0);",
       "1 deltas violate their base checkpoint or version chain"},
      {"root checkpoint of another chain",
       "INSERT INTO version_chains VALUES ('a', 1, 0, 9, NULL, 'k'), ('b', 2, 10, NULL, NULL, 'k');"
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
       "  VALUES ('k', 'a', 0, 1, 0);",
       "1 version chains reference an invalid root checkpoint"},
      {"migration that does not exist",
       "INSERT INTO version_chains VALUES ('c', 1, 0, NULL, 42, NULL);",
       "1 version chains reference an incompatible schema migration"},
      {"migration to another schema version",
       "INSERT INTO schema_migrations (id, from_schema_version, to_schema_version,"
       "  migration_name, applied_at) VALUES (1, 1, 3, 'm', 0);"
       "INSERT INTO version_chains VALUES ('c', 2, 0, NULL, 1, NULL);",
       "1 version chains reference an incompatible schema migration"},
  };
  for (const auto& c : cases) {
    Db db = make_db(std::string(kVersionTables) + c.sql);
    auto g = read_version_graph(db.get());
    // Has to stop the test on an unexpected success, since the lines below ask for the error.
    ASSERT_FALSE(g.has_value()) << c.what;
    // Faults found by the graph's own checks are reported as Bootstrap, apart from failures of
    // SQLite itself.
    EXPECT_EQ(g.error().kind(), JexError::Kind::Bootstrap) << c.what;
    EXPECT_EQ(g.error().text(), prefix + c.message) << c.what;
  }
}

TEST(VersionGraphReader, StrictOnlyFaultsAreRecomputedFromTheRows) {
  // Unlike the structural cases, these start from the consistent history and bend one aspect of
  // it. The last three fields are what the read should return after recomputing.
  struct Case {
    const char* what;
    const char* sql;  // run after the consistent history
    VersionGraphMetadata metadata;
    const char* user;
    const char* latest;
  };
  // A user pointer that names no checkpoint is emptied, even when a delta has that id. The chain
  // count becomes the 2 chains stored, not the 3 claimed. In the last case the row claims version
  // 1 and schema 7, but the newest stored version is k3, so 3 and 2 replace them.
  const Case cases[] = {
      {"gap in a delta sequence",
       "UPDATE deltas SET delta_sequence = 3 WHERE id = 'd2';",
       {3, 2, 1, 35},
       "k0",
       "k3"},
      {"user checkpoint names a delta",
       "UPDATE version_graph SET user_checkpoint_version_id = 'd1';",
       {3, 2, 1, 35},
       "",
       "k3"},
      {"user checkpoint names nothing",
       "UPDATE version_graph SET user_checkpoint_version_id = 'zz';",
       {3, 2, 1, 35},
       "",
       "k3"},
      {"chain count above the stored chains",
       "INSERT INTO version_chains VALUES ('c2', 3, 100, NULL, NULL, NULL);"
       "UPDATE version_graph SET chain_count = 3;",
       {3, 2, 2, 35},
       "k0",
       "k3"},
      {"NULL total size", "UPDATE version_graph SET total_size = NULL;", {3, 2, 1, 35}, "k0", "k3"},
      {"latest pointer names an older version",
       "UPDATE version_graph SET latest_version_id = 'd1', current_version = 1,"
       "  current_schema_version = 7;",
       {3, 2, 1, 35},
       "k0",
       "k3"},
  };
  for (const auto& c : cases) {
    // The read has to succeed: these faults touch only the derived values, which can be worked out
    // again from the rows.
    VersionGraph g = read_ok(std::string(kVersionTables) + kConsistent + c.sql);
    EXPECT_EQ(g.metadata, c.metadata) << c.what;
    EXPECT_EQ(g.user_checkpoint_version_id, c.user) << c.what;
    EXPECT_EQ(g.latest_version_id, c.latest) << c.what;
    // Recomputing changes the metadata and pointers but drops no history, so both checkpoints must
    // still be there.
    EXPECT_EQ(g.checkpoints.size(), 2u) << c.what;
  }
}

TEST(VersionGraphReader, EmptyHistoryWithStalePointerIsReset) {
  // No version is stored that the pointer 'x' could name, and the stored version 4 has no row
  // behind it either.
  VersionGraph g = read_ok(std::string(kVersionTables) +
                           "UPDATE version_graph SET latest_version_id = 'x', current_version = "
                           "4, current_schema_version = 6;");
  EXPECT_EQ(g.latest_version_id, "");
  // The version falls back to 0, but the schema version 6 is kept, as there is no checkpoint or
  // delta to take another one from.
  EXPECT_EQ(g.metadata, (VersionGraphMetadata{0, 6, 1, 0}));
  // Zero chains with chain_count 1 pass the strict checks unchanged.
  EXPECT_EQ(read_ok(kVersionTables).metadata.chain_count, 1);
}

TEST(VersionGraphReader, TotalSizeSaturatesWhereSqliteSumOverflows) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  // The sizes are now 10, the largest 64-bit integer and 20, so their sum cannot be represented.
  // The stored total of 1 must not survive either.
  VersionGraph g = read_ok(std::string(kVersionTables) + kConsistent +
                           fmt::format("UPDATE checkpoints SET size_bytes = {} WHERE id = 'k3';"
                                       "UPDATE version_graph SET total_size = 1;",
                                       max));
  EXPECT_EQ(g.metadata.total_size, max);
  // Only the total is clamped; the checkpoint's own size comes back as stored.
  EXPECT_EQ(g.checkpoints[1].size_bytes, max);

  const auto min = std::numeric_limits<std::int64_t>::min();
  // The same at the lower end. With d1 left at 20 the sum would be the minimum plus 30, which
  // still fits; with -20 it is the minimum minus 10 and has to be clamped.
  VersionGraph neg = read_ok(std::string(kVersionTables) + kConsistent +
                             fmt::format("UPDATE checkpoints SET size_bytes = {} WHERE id = 'k3';"
                                         "UPDATE deltas SET size_bytes = -20 WHERE id = 'd1';",
                                         min));
  EXPECT_EQ(neg.metadata.total_size, min);
}

TEST(VersionGraphReader, TiesForTheLatestVersionGoToTheGreaterIdThenTheLaterRow) {
  // The graph is filled by hand and passed straight to the recomputation. Reading it from tables
  // would fail earlier, because a version number shared by a checkpoint and a delta is a
  // structural fault.
  VersionGraph g;
  Checkpoint a, b;
  a.base.id = "ab";
  a.version_number = 4;
  a.schema_version = 1;
  b.base.id = "a";  // a proper prefix sorts first
  b.version_number = 4;
  b.schema_version = 1;
  g.checkpoints = {a, b};
  // Has the same id and version as the first checkpoint, so comparing those two values cannot
  // separate them.
  Delta same;
  same.base.id = "ab";
  same.version_number = 4;
  same.schema_version = 1;
  g.deltas = {same};
  recompute_version_graph_metadata(g);
  // At equal version numbers the ids decide, and "ab" is greater than its prefix "a" although that
  // checkpoint comes later in the list.
  EXPECT_EQ(g.latest_version_id, "ab");
  EXPECT_EQ(g.metadata.current_version, 4);
}

TEST(VersionGraphReader, BadColumnValueIsAnSqliteFailure) {
  // SQLite keeps 'two' as text even in an INTEGER column, because it cannot be converted to a
  // number, so the wrong type shows only when the reader takes the value.
  Db db = make_db(std::string(kVersionTables) + kConsistent +
                  "UPDATE checkpoints SET schema_version = 'two' WHERE id = 'k0';");
  auto g = read_version_graph(db.get());
  ASSERT_FALSE(g.has_value());
  // A wrong column type is reported as an Sqlite failure and not as Bootstrap, and it does not
  // lead to recomputed metadata.
  EXPECT_EQ(g.error().kind(), JexError::Kind::Sqlite);
  EXPECT_EQ(g.error().detail(), "Invalid column type Text at index: 3, name: schema_version");
}

}  // namespace
}  // namespace jex::reader
