// Repair of version chains on open: each scenario seeds checkpoints, deltas and chains into
// a current document, opens it with the library and checks the chains and assignments.
#include <gtest/gtest.h>

#include "storage/schema/database.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::exec;
using test::one;
using test::rows;
using Rows = std::vector<std::string>;

// Inserts for the tables, foreign keys off as an old writer would have had them.
std::string checkpoint(const std::string& id, const std::string& chain, int version, int schema) {
  // The values are pasted into the SQL unescaped, so an id must not contain a single quote. An
  // empty `chain` is stored as an empty string, not as NULL.
  return "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp) VALUES "
         "('" +
         id + "', '" + chain + "', " + std::to_string(version) + ", " + std::to_string(schema) +
         ", 0);";
}
std::string delta(const std::string& id, const std::string& base, const std::string& chain,
                  int sequence, int version, int schema) {
  // Neither the base checkpoint nor the chain has to exist when this runs. The deltas-only
  // scenario inserts its delta before the checkpoint "elsewhere" and never inserts a row for chain
  // "c9".
  return "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
         " schema_version, timestamp) VALUES ('" +
         id + "', '" + base + "', '" + chain + "', " + std::to_string(sequence) + ", " +
         std::to_string(version) + ", " + std::to_string(schema) + ", 0);";
}
// `end` is SQL text placed without quotes: "NULL" leaves the chain open, "1" ends it at version 1.
// The root checkpoint is not set, which is why seeded chains are expected with a NULL root even
// after the repair.
std::string chain(const std::string& id, int schema, int start, const std::string& end = "NULL") {
  return "INSERT INTO version_chains (id, schema_version, start_version, end_version) VALUES ('" +
         id + "', " + std::to_string(schema) + ", " + std::to_string(start) + ", " + end + ");";
}

// The expected rows are compared as whole lists, so a surplus row or a different order fails as
// well as a wrong value.
struct Scenario {
  const char* name;
  std::string seed;
  Rows chains;       // id|schema_version|start|end|root, by id
  Rows assignments;  // version id|chain id, checkpoints then deltas, by version number
  // The stored count as text, or "<no row>" when the seed empties version_graph, as the repair
  // adds no row there.
  std::string chain_count;
};

class VersionChainRepair : public ::testing::Test {
 protected:
  // Seeds a fresh current document, opens it with the library (which repairs) and leaves
  // the repaired connection in db_.
  void open_seeded(const std::string& seed) {
    // A new file for each call, so that the seeds of a test that calls this in a loop never meet.
    const auto path = dir_ / ("doc" + std::to_string(n_++) + ".jex");
    // The first open only creates the current schema. It is closed before the seed goes in through
    // plain SQLite, so the repair first sees the seeded rows at the second open.
    auto fresh = open_or_bootstrap_document(path.string());
    // A failed ASSERT returns from this helper alone, not from the test; db_ then stays null,
    // which the scenario loop checks.
    ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
    sqlite3_close_v2(*fresh);
    sqlite3* raw = test::open_raw(path);
    exec(raw, seed);
    sqlite3_close(raw);
    auto opened = open_or_bootstrap_document(path.string());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = *opened;
    path_ = path;
  }
  // Closes what a test or a failed assertion left open, before dir_ is destroyed and removes the
  // files.
  void TearDown() override {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Rows chains() {
    return rows(db_,
                "SELECT id, schema_version, start_version, ifnull(end_version, 'NULL'),"
                " ifnull(root_checkpoint_id, 'NULL') FROM version_chains ORDER BY id");
  }
  Rows assignments() {
    // Version numbers are the only sort key, so a scenario must not use one twice across both
    // tables, or the order of its rows is undefined.
    return rows(
        db_,
        "SELECT id, chain_id FROM (SELECT id, chain_id, version_number FROM checkpoints"
        " UNION ALL SELECT id, chain_id, version_number FROM deltas) ORDER BY version_number");
  }

  test::ScratchDir dir_{"chains"};
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  int n_ = 0;
};

TEST_F(VersionChainRepair, ScenariosEndWithMatchingChains) {
  // Decides whether a rebuilt chain stays open: versions 0 and 4 of schema 3 give end NULL when 3
  // is current, but end 4, the highest version, when it is not.
  const std::string current3 = "UPDATE version_graph SET current_schema_version = 3;";
  // An id stays with one schema version. With "c1" seeded for schema 2, versions 2 and 3 of schema
  // 3 move to "legacy-chain-3", which starts at 2 with root "k2". If that id and
  // "legacy-chain-3-2" are taken, the next is "legacy-chain-3-3". In the collision case "old"
  // would start at (1, 0) like "main", so its versions 0, 1 and 3 join "main" and the end goes
  // from 2 to 3.
  const std::vector<Scenario> scenarios = {
      {"missing chain row, active schema version",
       current3 + checkpoint("k0", "c1", 0, 3) + checkpoint("k4", "c1", 4, 3) +
           delta("d1", "k0", "c1", 1, 1, 3),
       {"c1|3|0|NULL|k0"},
       {"k0|c1", "d1|c1", "k4|c1"},
       "1"},
      {"missing chain row, older schema version",
       checkpoint("k0", "c1", 0, 3) + checkpoint("k4", "c1", 4, 3),
       {"c1|3|0|4|k0"},
       {"k0|c1", "k4|c1"},
       "1"},
      {"chain of another schema version keeps its own versions",
       current3 + chain("c1", 2, 0, "1") + checkpoint("k0", "c1", 0, 2) +
           checkpoint("k2", "c1", 2, 3) + delta("d3", "k2", "c1", 1, 3, 3),
       {"c1|2|0|1|NULL", "legacy-chain-3|3|2|NULL|k2"},
       {"k0|c1", "k2|legacy-chain-3", "d3|legacy-chain-3"},
       "2"},
      {"empty chain id gets a legacy id",
       checkpoint("k0", "", 0, 1),
       {"legacy-chain-1|1|0|NULL|k0"},
       {"k0|legacy-chain-1"},
       "1"},
      {"one chain id used by two schema versions",
       current3 + checkpoint("k0", "c1", 0, 2) + checkpoint("k5", "c1", 5, 3),
       {"c1|2|0|0|k0", "legacy-chain-3|3|5|NULL|k5"},
       {"k0|c1", "k5|legacy-chain-3"},
       "2"},
      {"taken legacy ids count on from the pair's position",
       current3 + chain("legacy-chain-3", 3, 100, "100") +
           chain("legacy-chain-3-2", 3, 200, "200") + checkpoint("a0", "a", 0, 2) +
           checkpoint("t100", "legacy-chain-3", 100, 3) +
           checkpoint("t200", "legacy-chain-3-2", 200, 3) + checkpoint("e300", "", 300, 3),
       {"a|2|0|0|a0", "legacy-chain-3|3|100|100|NULL", "legacy-chain-3-2|3|200|200|NULL",
        "legacy-chain-3-3|3|300|NULL|e300"},
       {"a0|a", "t100|legacy-chain-3", "t200|legacy-chain-3-2", "e300|legacy-chain-3-3"},
       "4"},
      {"deltas only: no root checkpoint",
       delta("d1", "elsewhere", "c9", 1, 1, 1) + chain("c0", 1, 0) +
           checkpoint("elsewhere", "c0", 0, 1),
       {"c0|1|0|NULL|NULL", "c9|1|1|NULL|NULL"},
       {"elsewhere|c0", "d1|c9"},
       "2"},
      {"unreadable current schema version counts as 1",
       "DELETE FROM version_graph;" + checkpoint("k0", "c1", 0, 1) + checkpoint("k1", "c2", 1, 2),
       {"c1|1|0|NULL|k0", "c2|2|1|1|k1"},
       {"k0|c1", "k1|c2"},
       "<no row>"},
      // The new chain would repeat (schema version, start version) of an existing chain:
      // the versions join that chain, whose end grows to cover them.
      {"collision with an existing chain",
       chain("main", 1, 0, "2") + checkpoint("m2", "main", 2, 1) + checkpoint("k0", "old", 0, 1) +
           checkpoint("k1", "old", 1, 1) + checkpoint("k3", "old", 3, 1),
       {"main|1|0|3|NULL"},
       {"k0|main", "k1|main", "m2|main", "k3|main"},
       "1"},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    open_seeded(s.seed);
    // The seeding failed and has been reported; the remaining scenarios still run.
    if (db_ == nullptr) continue;
    EXPECT_EQ(chains(), s.chains);
    EXPECT_EQ(assignments(), s.assignments);
    EXPECT_EQ(one(db_, "SELECT chain_count FROM version_graph"), s.chain_count);
    // Closed so that the next open starts from what the repair stored in the file, and set to null
    // so that TearDown does not close it a second time.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // The repaired document opens again unchanged.
    auto again = open_or_bootstrap_document(path_.string());
    ASSERT_TRUE(again.has_value()) << again.error().text();
    db_ = *again;
    EXPECT_EQ(chains(), s.chains);
    sqlite3_close_v2(db_);
    // Must be null again before the next scenario, or a failed open_seeded would go unnoticed and
    // a closed connection would be queried.
    db_ = nullptr;
  }
}

TEST_F(VersionChainRepair, ConsistentChainsLeaveChainCountAlone) {
  // The count 7 is deliberately not the real number of chains, 1: a repair that recounted without
  // need would show up as "1". The chain's NULL root does not count as an inconsistency either.
  open_seeded(chain("c1", 1, 0) + checkpoint("k0", "c1", 0, 1) +
              "UPDATE version_graph SET chain_count = 7;");
  EXPECT_EQ(one(db_, "SELECT chain_count FROM version_graph"), "7");
}

// Calls the repair directly on a hand-made database that has no deltas table. Checkpoint "k0"
// names a chain without a row, which in a full document would get one.
TEST_F(VersionChainRepair, DatabaseWithoutDeltasIsLeftUntouched) {
  sqlite3* raw = test::open_raw(dir_ / "bare.db");
  exec(raw,
       "CREATE TABLE version_graph (id INTEGER PRIMARY KEY, current_schema_version, chain_count);"
       "CREATE TABLE version_chains (id TEXT PRIMARY KEY, schema_version, start_version, "
       "end_version,"
       " root_checkpoint_id);"
       "CREATE TABLE checkpoints (id TEXT PRIMARY KEY, chain_id, schema_version, version_number);"
       "INSERT INTO version_graph VALUES (1, 1, 5);"
       "INSERT INTO checkpoints VALUES ('k0', 'nowhere', 1, 0);");
  auto repaired = normalize_version_chains(raw);
  // The absent table is reported as success, not as an error.
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(one(raw, "SELECT count(*) FROM version_chains"), "0");
  EXPECT_EQ(one(raw, "SELECT chain_count FROM version_graph"), "5");
  // The connection stays the test's own to close; db_ was never set, so TearDown has nothing to
  // do.
  sqlite3_close(raw);
}

}  // namespace
}  // namespace jex
