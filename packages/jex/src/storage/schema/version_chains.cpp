// Repair of the chain assignment of checkpoints and deltas: every (chain id, schema
// version) pair without a matching version_chains row gets a chain of its own (or joins
// the existing chain of that schema version and start version), and chain_count is
// recounted. Runs inside the caller's savepoint on every open of an existing document.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "jex/statement_cache.h"
#include "storage/schema/database.h"
#include "support/try.h"

namespace jex {

namespace {

using SqlResult = Result<void>;

// The unit of repair. One chain id can occur in several pairs, such as ("a", 1) and ("a", 2), and
// each is repaired separately.
struct ChainPair {
  std::string chain_id;
  int schema_version = 0;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the text need not outlive the call. The length
// is passed because a string_view need not end in a NUL.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds (?1 chain id, ?2 schema version) to a freshly prepared statement.
Result<Statement> prepare_for_pair(sqlite3* db, std::string_view sql, const ChainPair& pair) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return stmt;
  bind_text(stmt->get(), 1, pair.chain_id);
  sqlite3_bind_int(stmt->get(), 2, pair.schema_version);
  return stmt;
}

// Rows are discarded. The error is read from the connection right after the failing step, before
// another call can replace it.
SqlResult run_to_done(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) return std::unexpected(last_sqlite_error(db, rc));
  return {};
}

// One missing table is enough for false; normalize then changes nothing.
Result<bool> tables_present(sqlite3* db) {
  auto present = query_single_int64(
      db,
      "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = "
      "'version_graph')"
      " AND EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = "
      "'version_chains')"
      " AND EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'checkpoints')"
      " AND EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'deltas')");
  JEX_TRY(present);
  return *present != 0;
}

Result<std::vector<ChainPair>> mismatched_pairs(sqlite3* db) {
  // Two cases match: no chain has the id, or the chain has it under another schema version. If
  // chain "a" is of schema version 1 and checkpoints carry ("a", 1) and ("a", 2), only ("a", 2) is
  // returned. The fixed order makes the positions, and so the generated ids, repeatable.
  auto stmt = Statement::prepare(db,
                                 "SELECT DISTINCT v.chain_id, v.schema_version FROM ("
                                 " SELECT chain_id, schema_version FROM main.checkpoints"
                                 " UNION ALL SELECT chain_id, schema_version FROM main.deltas) AS v"
                                 " LEFT JOIN main.version_chains AS c ON c.id = v.chain_id"
                                 " WHERE c.id IS NULL OR c.schema_version != v.schema_version"
                                 " ORDER BY v.schema_version, v.chain_id");
  JEX_TRY(stmt);
  std::vector<ChainPair> pairs;
  int rc;
  // The pairs are collected before any repair starts, since repairs update the tables this query
  // reads.
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    const unsigned char* id = sqlite3_column_text(stmt->get(), 0);
    pairs.push_back({id != nullptr ? reinterpret_cast<const char*>(id) : "",
                     sqlite3_column_int(stmt->get(), 1)});
  }
  if (rc != SQLITE_DONE) return std::unexpected(last_sqlite_error(db, rc));
  return pairs;
}

// A missing row or a failed read counts as version 1. The value only decides whether insert_chain
// leaves a new chain without an end.
int current_schema_version_or_one(sqlite3* db) {
  auto stmt =
      Statement::prepare(db, "SELECT current_schema_version FROM main.version_graph WHERE id = 1");
  if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return 1;
  return sqlite3_column_int(stmt->get(), 0);
}

Result<bool> chain_id_taken(sqlite3* db, std::string_view id) {
  auto stmt =
      Statement::prepare(db, "SELECT EXISTS(SELECT 1 FROM main.version_chains WHERE id = ?1)");
  JEX_TRY(stmt);
  bind_text(stmt->get(), 1, id);
  int rc = sqlite3_step(stmt->get());
  // EXISTS yields a row whether or not the id is found, so any other result is a failure.
  if (rc != SQLITE_ROW) return std::unexpected(last_sqlite_error(db, rc));
  return sqlite3_column_int(stmt->get(), 0) != 0;
}

// Prefers the pair's own id when no chain has it, because the versions then need not be moved. For
// ("a", 2) at position 0 with "a" taken, it tries legacy-chain-2, then legacy-chain-2-1, then
// legacy-chain-2-2, until one is free.
Result<std::string> new_chain_id(sqlite3* db, const ChainPair& pair, std::size_t position) {
  std::string id;
  if (!pair.chain_id.empty()) {
    auto taken = chain_id_taken(db, pair.chain_id);
    JEX_TRY(taken);
    if (!*taken) id = pair.chain_id;
  }
  if (id.empty()) id = fmt::format("legacy-chain-{}", pair.schema_version);
  std::size_t counter = position + 1;
  while (true) {
    auto taken = chain_id_taken(db, id);
    JEX_TRY(taken);
    if (!*taken) return id;
    id = fmt::format("legacy-chain-{}-{}", pair.schema_version, counter++);
  }
}

// An empty end_version stands for NULL in the table: the chain has no end yet.
struct ExistingChain {
  std::string id;
  std::optional<std::int64_t> end_version;
};

// A chain that already holds (schema version, start version): inserting another would
// break their uniqueness and fail every later open, so the versions join that chain.
Result<std::optional<ExistingChain>> chain_at_start(sqlite3* db, int schema_version,
                                                    std::int64_t start) {
  auto stmt =
      Statement::prepare(db,
                         "SELECT id, end_version FROM main.version_chains WHERE schema_version "
                         "= ?1 AND start_version = ?2");
  JEX_TRY(stmt);
  sqlite3_bind_int(stmt->get(), 1, schema_version);
  sqlite3_bind_int64(stmt->get(), 2, start);
  int rc = sqlite3_step(stmt->get());
  // No row is a normal answer here, and tells repair_pair to create a chain.
  if (rc == SQLITE_DONE) return std::optional<ExistingChain>{};
  if (rc != SQLITE_ROW) return std::unexpected(last_sqlite_error(db, rc));
  ExistingChain chain;
  const unsigned char* id = sqlite3_column_text(stmt->get(), 0);
  chain.id = id != nullptr ? reinterpret_cast<const char*>(id) : "";
  // SQLite reads a NULL integer as 0, so without this test a chain with no end would seem to end
  // at 0 and extend_chain_end would give it one.
  if (sqlite3_column_type(stmt->get(), 1) != SQLITE_NULL) {
    chain.end_version = sqlite3_column_int64(stmt->get(), 1);
  }
  return chain;
}

// The end only moves forward: with an end of 5, a last version of 8 moves it to 8 and a last
// version of 3 leaves it. A chain without an end already covers later versions.
SqlResult extend_chain_end(sqlite3* db, const ExistingChain& chain, std::int64_t last) {
  if (!chain.end_version || *chain.end_version >= last) return {};
  auto stmt =
      Statement::prepare(db, "UPDATE main.version_chains SET end_version = ?2 WHERE id = ?1");
  JEX_TRY(stmt);
  bind_text(stmt->get(), 1, chain.id);
  sqlite3_bind_int64(stmt->get(), 2, last);
  return run_to_done(db, stmt->get());
}

// Both ends are inclusive and span checkpoints and deltas together.
struct PairRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::string> root_checkpoint;
};

Result<std::optional<PairRange>> pair_range(sqlite3* db, const ChainPair& pair) {
  auto range = prepare_for_pair(
      db,
      "SELECT MIN(version_number), MAX(version_number) FROM ("
      " SELECT version_number FROM main.checkpoints WHERE chain_id = ?1 AND schema_version = ?2"
      " UNION ALL"
      " SELECT version_number FROM main.deltas WHERE chain_id = ?1 AND schema_version = ?2)",
      pair);
  JEX_TRY(range);
  int rc = sqlite3_step(range->get());
  if (rc != SQLITE_ROW) return std::unexpected(last_sqlite_error(db, rc));
  // MIN and MAX return one row even over no versions, with NULL in both columns. The empty result
  // makes repair_pair skip the pair.
  if (sqlite3_column_type(range->get(), 0) == SQLITE_NULL ||
      sqlite3_column_type(range->get(), 1) == SQLITE_NULL) {
    return std::optional<PairRange>{};
  }
  PairRange out{sqlite3_column_int64(range->get(), 0), sqlite3_column_int64(range->get(), 1), {}};

  // The root is the pair's earliest checkpoint, which need not be at the range's start: deltas at
  // 3 and 4 with a checkpoint at 5 give first 3 and the checkpoint at 5 as root. A pair with
  // deltas alone has no root.
  auto root =
      prepare_for_pair(db,
                       "SELECT id FROM main.checkpoints WHERE chain_id = ?1 AND schema_version = ?2"
                       " ORDER BY version_number ASC LIMIT 1",
                       pair);
  JEX_TRY(root);
  rc = sqlite3_step(root->get());
  if (rc == SQLITE_ROW) {
    const unsigned char* id = sqlite3_column_text(root->get(), 0);
    if (id != nullptr) out.root_checkpoint = reinterpret_cast<const char*>(id);
  } else if (rc != SQLITE_DONE) {
    return std::unexpected(last_sqlite_error(db, rc));
  }
  return out;
}

SqlResult insert_chain(sqlite3* db, std::string_view id, const ChainPair& pair,
                       const PairRange& range, int current_schema_version) {
  auto stmt =
      Statement::prepare(db,
                         "INSERT INTO main.version_chains (id, schema_version, start_version, "
                         "end_version, root_checkpoint_id)"
                         " VALUES (?1, ?2, ?3, ?4, ?5)");
  JEX_TRY(stmt);
  bind_text(stmt->get(), 1, id);
  sqlite3_bind_int(stmt->get(), 2, pair.schema_version);
  sqlite3_bind_int64(stmt->get(), 3, range.first);
  // A chain of the current schema version is left without an end; one of another version is closed
  // at its last version.
  if (pair.schema_version == current_schema_version) {
    sqlite3_bind_null(stmt->get(), 4);
  } else {
    sqlite3_bind_int64(stmt->get(), 4, range.last);
  }
  if (range.root_checkpoint) {
    bind_text(stmt->get(), 5, *range.root_checkpoint);
  } else {
    sqlite3_bind_null(stmt->get(), 5);
  }
  return run_to_done(db, stmt->get());
}

// Matches on both chain id and schema version, so versions that share the id under another schema
// version stay where they are.
SqlResult move_versions(sqlite3* db, const ChainPair& pair, std::string_view target) {
  for (std::string_view sql :
       {"UPDATE main.checkpoints SET chain_id = ?3 WHERE chain_id = ?1 AND schema_version = ?2",
        "UPDATE main.deltas SET chain_id = ?3 WHERE chain_id = ?1 AND schema_version = ?2"}) {
    auto stmt = prepare_for_pair(db, sql, pair);
    JEX_TRY(stmt);
    bind_text(stmt->get(), 3, target);
    JEX_TRY(run_to_done(db, stmt->get()));
  }
  return {};
}

// The old chain goes only when neither table refers to it. Chain "a" stays, for example, while
// checkpoints of its own schema version still use it.
SqlResult drop_chain_if_unused(sqlite3* db, std::string_view chain_id) {
  auto stmt =
      Statement::prepare(db,
                         "DELETE FROM main.version_chains WHERE id = ?1"
                         " AND NOT EXISTS(SELECT 1 FROM main.checkpoints WHERE chain_id = ?1)"
                         " AND NOT EXISTS(SELECT 1 FROM main.deltas WHERE chain_id = ?1)");
  JEX_TRY(stmt);
  bind_text(stmt->get(), 1, chain_id);
  return run_to_done(db, stmt->get());
}

// Finds or creates the target chain, then moves the versions, then drops the old chain. The move
// has to come between the others: the target must exist before versions name it, and the old chain
// counts as used until they have left.
SqlResult repair_pair(sqlite3* db, const ChainPair& pair, std::size_t position,
                      int current_schema_version) {
  auto range = pair_range(db, pair);
  JEX_TRY(range);
  if (!*range) return {};

  auto existing = chain_at_start(db, pair.schema_version, (*range)->first);
  JEX_TRY(existing);
  std::string target;
  if (*existing) {
    target = (*existing)->id;
    if (auto extended = extend_chain_end(db, **existing, (*range)->last); !extended)
      return extended;
  } else {
    auto id = new_chain_id(db, pair, position);
    JEX_TRY(id);
    target = std::move(*id);
    if (auto inserted = insert_chain(db, target, pair, **range, current_schema_version);
        !inserted) {
      return inserted;
    }
  }
  // The versions already carry the target id, as when new_chain_id kept the pair's own, so there
  // is nothing to move or drop.
  if (target == pair.chain_id) return {};
  JEX_TRY(move_versions(db, pair, target));
  return drop_chain_if_unused(db, pair.chain_id);
}

// The count is stored as at least 1, even when version_chains is empty.
SqlResult recount_chains(sqlite3* db) {
  return exec_batch(db,
                    "UPDATE main.version_graph SET chain_count ="
                    " MAX(1, (SELECT COUNT(*) FROM main.version_chains)) WHERE id = 1");
}

// Writes nothing when a table is missing or no pair mismatches, and chain_count is then not
// recounted either. open_plain_in_place relies on this, as it calls in on a read-only connection
// where a write fails.
SqlResult normalize(sqlite3* db) {
  auto present = tables_present(db);
  JEX_TRY(present);
  if (!*present) return {};
  auto pairs = mismatched_pairs(db);
  JEX_TRY(pairs);
  if (pairs->empty()) return {};
  const int current_schema_version = current_schema_version_or_one(db);
  for (std::size_t k = 0; k < pairs->size(); ++k) {
    // The first failure ends the loop with earlier repairs already made; undoing them is left to
    // the caller's savepoint.
    if (auto repaired = repair_pair(db, (*pairs)[k], k, current_schema_version); !repaired) {
      return repaired;
    }
  }
  return recount_chains(db);
}

}  // namespace

Result<void> normalize_version_chains(sqlite3* db) {
  auto result = normalize(db);
  JEX_TRY(result);
  return {};
}

}  // namespace jex
