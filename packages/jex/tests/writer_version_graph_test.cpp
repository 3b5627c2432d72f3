// The version graph: the graph row, chains with their migrations, checkpoints and deltas
// with chain assignment, delta sequences and chunked payloads, the check that the written
// graph still opens, and the versions that come back from reading without their payloads.
#include "reader/document_reader.h"
#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// A negative `size` means the size is taken from the bytes; any other value is kept as declared,
// even when it disagrees with them. The size is read from c.data because the `data` parameter has
// been moved from by then. Timestamps run from 1000 here and from 2000 in delta(), so number 2
// gives 1002 and 2002.
Checkpoint checkpoint(std::string id, std::int64_t number, std::int32_t schema, Bytes data = {},
                      std::int64_t size = -1) {
  Checkpoint c;
  c.base.id = std::move(id);
  c.base.timestamp = 1000 + number;
  c.version_number = number;
  c.schema_version = schema;
  c.data = std::move(data);
  c.size_bytes = size < 0 ? static_cast<std::int64_t>(c.data.size()) : size;
  return c;
}

Delta delta(std::string id, std::int64_t number, std::int32_t schema, std::string base,
            Bytes payload = {}) {
  Delta d;
  d.base.id = std::move(id);
  d.base.timestamp = 2000 + number;
  d.version_number = number;
  d.schema_version = schema;
  d.base_checkpoint_id = std::move(base);
  // Has to come before the next line: once the payload is moved out, its size can no longer be
  // relied on.
  d.size_bytes = static_cast<std::int64_t>(payload.size());
  d.payload = std::move(payload);
  return d;
}

// Without `end` the chain stays open. Its root checkpoint and migration start unset, and the tests
// that need them assign them by name afterwards.
VersionChain chain(std::string id, std::int32_t schema, std::int64_t start,
                   std::optional<std::int64_t> end = std::nullopt) {
  return VersionChain{std::move(id), schema, start, end, std::nullopt, std::nullopt};
}

// A consistent graph: one chain of schema 1 holding cp0, d1, d2, with metadata to match.
VersionGraph consistent_graph() {
  VersionGraph g;
  g.chains = {chain("c1", 1, 0)};
  g.chains[0].root_checkpoint_id = "cp0";
  g.checkpoints = {checkpoint("cp0", 0, 1, Bytes{1, 2, 3})};
  g.deltas = {delta("d1", 1, 1, "cp0", Bytes{4}), delta("d2", 2, 1, "cp0", Bytes{5, 6})};
  g.user_checkpoint_version_id = "cp0";
  g.latest_version_id = "d2";
  // Current version 2 (d2), schema version 1, one chain, and 6 bytes in total: 3 for cp0, 1 for d1
  // and 2 for d2. Tests that change a size adjust the total themselves.
  g.metadata = VersionGraphMetadata{2, 1, 1, 6};
  return g;
}

// Wraps a graph in the minimal document, so that whatever a test sees in the version tables comes
// from the graph alone.
class WriterVersionGraphTest : public WriterTest {
 protected:
  void write_graph(const VersionGraph& graph) {
    ExportedDataState doc = testing::minimal_document();
    doc.version_graph = graph;
    write_ok(doc);
  }
  std::string write_graph_error(const VersionGraph& graph) {
    ExportedDataState doc = testing::minimal_document();
    doc.version_graph = graph;
    return write_error(doc);
  }
  // One row count per table, joined without a separator in the order listed, so the result reads
  // as one digit per table only while each count stays below 10. The consistent graph would give
  // "1011212".
  std::string version_tables() {
    std::string out;
    for (const char* t : {"version_graph", "schema_migrations", "version_chains", "checkpoints",
                          "deltas", "checkpoint_data_chunks", "delta_changeset_chunks"}) {
      out += std::to_string(count(t));
    }
    return out;
  }
};

// The first digit matters most: a fresh database already holds one seeded version_graph row, so
// writing a document without a graph has to remove it too.
TEST_F(WriterVersionGraphTest, NoGraphLeavesEveryVersionTableEmpty) {
  write_ok(testing::minimal_document());
  EXPECT_EQ(version_tables(), "0000000");
}

// The chain count of 5 is stored although no chain is listed, so the writer takes the metadata as
// it stands instead of counting. quote() is needed to tell an empty id from a missing one: the
// unset version ids are stored as empty text, not NULL.
TEST_F(WriterVersionGraphTest, EmptyGraphIsOneRowWithTheMetadataAsGiven) {
  VersionGraph g;
  g.metadata = VersionGraphMetadata{0, 3, 5, 0};
  write_graph(g);
  EXPECT_EQ(version_tables(), "1000000");
  EXPECT_EQ(rows("SELECT id, current_version, current_schema_version, "
                 "quote(user_checkpoint_version_id), quote(latest_version_id), chain_count, "
                 "total_size FROM version_graph"),
            "1|0|3|''|''|5|0");
}

// The builders set no chain id and no delta sequence. The writer derives both: the chain from the
// matching schema version, the sequence by counting the deltas of one base checkpoint.
TEST_F(WriterVersionGraphTest, StoresAConsistentGraphThatOpensAndReadsBack) {
  const VersionGraph g = consistent_graph();
  write_graph(g);
  EXPECT_EQ(rows("SELECT id, chain_id, version_number, size_bytes FROM checkpoints"), "cp0|c1|0|3");
  EXPECT_EQ(rows("SELECT id, base_checkpoint_id, chain_id, delta_sequence, size_bytes FROM "
                 "deltas ORDER BY version_number"),
            "d1|cp0|c1|1|1;d2|cp0|c1|2|2");
  EXPECT_EQ(rows("SELECT checkpoint_id, chunk_index, offset_bytes, size_bytes, data FROM "
                 "checkpoint_data_chunks"),
            "cp0|0|0|3|x'010203'");
  EXPECT_EQ(rows("SELECT delta_id, size_bytes, data FROM delta_changeset_chunks ORDER BY "
                 "delta_id"),
            "d1|1|x'04';d2|2|x'0506'");

  reopen();
  auto read = read_document(db_);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  ASSERT_TRUE(read->version_graph.has_value());
  // Only the bytes are dropped from the expectation. The sizes stay, and their sum still equals
  // the declared total of 6, so the metadata comes back unchanged.
  VersionGraph expected = g;  // the reader leaves payloads behind
  for (auto& c : expected.checkpoints) c.data.clear();
  for (auto& d : expected.deltas) d.payload.clear();
  EXPECT_EQ(*read->version_graph, expected);
}

// Migrations are numbered in chain order, skipping chains that have none: c1 gets NULL, c2 gets 1
// and c3 gets 2. The checkpoint id cp5 names no checkpoint of this graph, and the write still
// succeeds.
TEST_F(WriterVersionGraphTest, MigrationRowsGiveTheirDatabaseIdsToTheirChains) {
  VersionGraph g;
  g.chains = {chain("c1", 1, 0, 4), chain("c2", 2, 5, 9), chain("c3", 3, 10)};
  g.chains[1].migration =
      VersionMigration{1, 2, "to-2", std::string("abc"), 77, std::string("cp5")};
  g.chains[2].migration = VersionMigration{2, 3, "to-3", std::nullopt, 88, std::nullopt};
  g.metadata = VersionGraphMetadata{0, 3, 3, 0};
  write_graph(g);
  EXPECT_EQ(rows("SELECT * FROM schema_migrations ORDER BY id"),
            "1|1|2|to-2|NULL|NULL|abc|77|cp5;2|2|3|to-3|NULL|NULL|NULL|88|NULL");
  EXPECT_EQ(rows("SELECT id, schema_version, start_version, end_version, migration_id, "
                 "root_checkpoint_id FROM version_chains ORDER BY start_version"),
            "c1|1|0|4|NULL|NULL;c2|2|5|9|1|NULL;c3|3|10|NULL|2|NULL");
}

// The count for A goes on across the delta of B in between: d2 and d3 take 1 and 2, d4 starts at 1
// for B, and d5 takes 3.
TEST_F(WriterVersionGraphTest, CountsDeltaSequencesPerBaseInListOrder) {
  VersionGraph g;
  g.chains = {chain("c", 1, 0)};
  g.checkpoints = {checkpoint("A", 0, 1), checkpoint("B", 1, 1)};
  g.deltas = {delta("d2", 2, 1, "A"), delta("d3", 3, 1, "A"), delta("d4", 4, 1, "B"),
              delta("d5", 5, 1, "A")};
  g.metadata = VersionGraphMetadata{5, 1, 1, 0};
  write_graph(g);
  EXPECT_EQ(rows("SELECT id, delta_sequence FROM deltas ORDER BY version_number"),
            "d2|1;d3|2;d4|1;d5|3");
}

TEST_F(WriterVersionGraphTest, VersionWithoutAChainOfItsSchemaGetsTheEmptyChainId) {
  VersionGraph g;
  g.chains = {chain("c1", 1, 0)};
  // Schema 3 matches no chain, as c1 has schema 1. The write still goes through, with empty text
  // in the column instead of NULL.
  g.checkpoints = {checkpoint("cp", 0, 3)};
  g.metadata = VersionGraphMetadata{0, 3, 1, 0};
  write_graph(g);
  EXPECT_EQ(rows("SELECT quote(chain_id) FROM checkpoints"), "''");
  // Opening repairs the assignment with a chain of its own.
  reopen();
  EXPECT_EQ(rows("SELECT chain_id FROM checkpoints"), "legacy-chain-3");
}

// Each case breaks one relation between rows that are well formed by themselves, so the fault
// shows only when the written graph is checked as a whole.
TEST_F(WriterVersionGraphTest, RefusesAGraphThatTheWrittenDocumentCouldNotOpenOrRead) {
  struct Case {
    const char* name;
    void (*edit)(VersionGraph&);
    const char* error;
  };
  const Case cases[] = {
      {"dangling base checkpoint",
       [](VersionGraph& g) { g.deltas[1].base_checkpoint_id = "nowhere"; },
       "invalid data: the written version graph would not open: version-control tables "
       "contain 1 foreign key violations"},
      // Both chains have schema version 1: the later checkpoint goes to the first chain,
      // whose range ends before it.
      {"version outside the chain it is put in",
       [](VersionGraph& g) {
         // Checkpoint number 9 would fit the open range of c2, but c1 is listed first and covers
         // only 0 to 1. Delta d2 lies past that end as well, yet the error reports the checkpoints
         // alone.
         g.chains = {chain("c1", 1, 0, 1), chain("c2", 1, 5)};
         g.checkpoints.push_back(checkpoint("cp9", 9, 1));
       },
       "invalid data: the written version graph would not open: version control: 1 "
       "checkpoints violate their version chain"},
      {"chain root in another chain",
       [](VersionGraph& g) {
         g.chains.push_back(chain("c2", 2, 10));
         // cp0 has schema 1 and so belongs to c1, while this chain has schema 2.
         g.chains[1].root_checkpoint_id = "cp0";
       },
       "invalid data: the written version graph would not open: version control: 1 version "
       "chains reference an invalid root checkpoint"},
      {"version number of a checkpoint and a delta",
       [](VersionGraph& g) { g.deltas[0].version_number = 0; },
       "invalid data: the written version graph would not open: version control: version "
       "number 0 is used by both a checkpoint and a delta"},
  };
  for (const Case& c : cases) {
    VersionGraph g = consistent_graph();
    c.edit(g);
    EXPECT_EQ(write_graph_error(g), c.error) << c.name;
    // The rollback also lets the next case start from the same state, since the whole loop writes
    // to one database.
    EXPECT_EQ(version_tables(), "1000000") << c.name;  // rolled back to the seeded row
  }
}

// Each edit repeats exactly one key and keeps the others distinct, so the message shows which
// check fired. The added chain c1, for example, has schema 2 and start 7, and only its id
// collides. For a shared number or start, the message names the earlier entry first.
TEST_F(WriterVersionGraphTest, RefusesRepeatedVersionKeys) {
  struct Case {
    const char* name;
    void (*edit)(VersionGraph&);
    const char* error;
  };
  const Case cases[] = {
      {"chain id", [](VersionGraph& g) { g.chains.push_back(chain("c1", 2, 7)); },
       "invalid data: version chain c1 is listed more than once"},
      {"chain start", [](VersionGraph& g) { g.chains.push_back(chain("c9", 1, 0)); },
       "invalid data: version chains c1 and c9 share schema version 1 and start version 0"},
      {"checkpoint id", [](VersionGraph& g) { g.checkpoints.push_back(checkpoint("cp0", 7, 1)); },
       "invalid data: checkpoint cp0 is listed more than once"},
      {"checkpoint number",
       [](VersionGraph& g) { g.checkpoints.push_back(checkpoint("cp7", 0, 1)); },
       "invalid data: checkpoints cp0 and cp7 share version number 0"},
      {"delta id", [](VersionGraph& g) { g.deltas.push_back(delta("d1", 9, 1, "cp0")); },
       "invalid data: delta d1 is listed more than once"},
      {"delta number", [](VersionGraph& g) { g.deltas.push_back(delta("d9", 2, 1, "cp0")); },
       "invalid data: deltas d2 and d9 share version number 2"},
  };
  for (const Case& c : cases) {
    VersionGraph g = consistent_graph();
    c.edit(g);
    EXPECT_EQ(write_graph_error(g), c.error) << c.name;
  }
}

// These errors carry SQLite's own text, unlike the repeated keys above, which are reported as
// invalid data.
TEST_F(WriterVersionGraphTest, ConstraintFailuresOfTheTablesFailTheWrite) {
  VersionGraph g;
  g.metadata = VersionGraphMetadata{0, 1, 0, 0};
  EXPECT_EQ(write_graph_error(g), "sqlite: CHECK constraint failed: chain_count >= 1");
  g.metadata.chain_count = 2;
  // The chains differ in id, schema and start, so they pass the check for repeated keys. Only the
  // migration from 0 to 1, given to both, collides.
  g.chains = {chain("a", 1, 0), chain("b", 2, 5)};
  g.chains[0].migration = VersionMigration{0, 1, "m", std::nullopt, 1, std::nullopt};
  g.chains[1].migration = g.chains[0].migration;
  EXPECT_EQ(write_graph_error(g),
            "sqlite: UNIQUE constraint failed: schema_migrations.from_schema_version, "
            "schema_migrations.to_schema_version");
}

TEST_F(WriterVersionGraphTest, KeepsTheDeclaredSizeOfAPayloadThatIsPresent) {
  VersionGraph g = consistent_graph();
  g.checkpoints[0].size_bytes = 10;
  // The declared 10 for cp0 plus 1 and 2 for the deltas. The chunk rows still count the 3 bytes
  // really held.
  g.metadata.total_size = 13;
  write_graph(g);
  EXPECT_EQ(rows("SELECT size_bytes FROM checkpoints"), "10");
  EXPECT_EQ(rows("SELECT SUM(size_bytes) FROM checkpoint_data_chunks"), "3");
}

// Reading a document gives every checkpoint and delta back without its bytes. Writing such
// a graph must not declare bytes that the new document does not hold.
TEST_F(WriterVersionGraphTest, VersionsReadBackWithoutPayloadsStoreNoSizeTheyCannotBack) {
  VersionGraph g = consistent_graph();
  for (auto& c : g.checkpoints) c.data.clear();
  for (auto& d : g.deltas) d.payload.clear();
  g.deltas[0].size_bytes = 0;  // an empty payload declared as such keeps its 0
  write_graph(g);
  // cp0 declared 3 bytes and d2 declared 2, but neither has a payload now, so their sizes become
  // NULL. The NULLs are read back as 0 below.
  EXPECT_EQ(rows("SELECT id, quote(size_bytes) FROM checkpoints UNION ALL SELECT id, "
                 "quote(size_bytes) FROM deltas ORDER BY 1"),
            "cp0|NULL;d1|0;d2|NULL");
  EXPECT_EQ(count("checkpoint_data_chunks") + count("delta_changeset_chunks"), 0);

  reopen();
  auto read = read_document(db_);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const VersionGraph& back = *read->version_graph;
  EXPECT_EQ(back.checkpoints[0].size_bytes, 0);
  EXPECT_EQ(back.deltas[1].size_bytes, 0);
  // The declared total no longer matches, so the reader recomputes it from the rows.
  EXPECT_EQ(back.metadata.total_size, 0);
  EXPECT_EQ(back.latest_version_id, "d2");
}

// Calls write_document directly because write_graph fixes the chunk size at 8388608. The payload
// of 8388609 bytes fills two chunks of 4194304 and leaves one byte for a third, and each offset is
// the sum of the sizes before it.
TEST_F(WriterVersionGraphTest, CutsLargePayloadsIntoChunksOfTheGivenSize) {
  constexpr std::uint64_t kSmallest = 4194304;
  VersionGraph g = consistent_graph();
  g.checkpoints[0].data.assign(2 * kSmallest + 1, 0xAB);
  g.checkpoints[0].size_bytes = static_cast<std::int64_t>(2 * kSmallest + 1);
  g.metadata.total_size = g.checkpoints[0].size_bytes + 3;
  ExportedDataState doc = testing::minimal_document();
  doc.version_graph = g;
  auto written = write_document(db_, doc, kSmallest);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(rows("SELECT chunk_index, offset_bytes, size_bytes FROM checkpoint_data_chunks "
                 "ORDER BY chunk_index"),
            "0|0|4194304;1|4194304|4194304;2|8388608|1");
}

}  // namespace
}  // namespace jex
