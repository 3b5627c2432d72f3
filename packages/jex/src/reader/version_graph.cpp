// The version graph reader: the singleton row, migrations, chains, checkpoints and deltas,
// the ten consistency checks, and the recomputation of the metadata after a lenient pass.
#include "reader/version_graph.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_map>

#include "sqlite/statement.h"
#include "support/try.h"
#include "tables/version_tables.h"

namespace jex::reader {

namespace {

using DbResultVoid = Result<void>;

// A failed read of the graph is always an SQLite failure to the graph's callers, who tell
// it from a failed check (the Bootstrap kind) by that kind.
JexError to_db(const JexError& e) {
  // An error that is already of the Sqlite kind passes through whole, so its own result code
  // survives.
  if (e.kind() == JexError::Kind::Sqlite) return e;
  // Other kinds, such as a Bootstrap error, are rewrapped under the generic SQLITE_ERROR code, and
  // only their detail text is carried over.
  return JexError::sqlite(SQLITE_ERROR, e.detail());
}

// Builds the Bootstrap kind of error, which marks a graph that could be read but breaks a rule. It
// must not go through to_db, which would turn it into an SQLite failure.
JexError check_failed(const std::string& message) {
  return JexError::bootstrap("version control: " + message);
}

// Runs `sql` (no parameters) and maps its rows.
template <class T, class F>
Result<std::vector<T>> all_rows(sqlite3* db, std::string_view sql, F&& map) {
  JEX_TRY_ASSIGN(Statement q, prepare(db, sql));
  return collect<T>(q, map);
}

// Prepares and steps a statement whose first row's column 0 is a required 64-bit integer.
Result<std::int64_t> count_query(sqlite3* db, std::string_view sql) {
  JEX_TRY_ASSIGN(Statement q, prepare(db, sql));
  return first_row<std::int64_t>(q, [](const Row& r) { return r.i64(0); });
}

// The singleton row as stored, before any check. An empty id string stands for an absent one, and
// the later checks rely on that.
struct GraphRow {
  VersionGraphMetadata metadata;
  std::string user_checkpoint_version_id;
  std::string latest_version_id;
};

// Tells three outcomes apart: an error when the read fails, an empty optional when no row has id
// 1, and the row otherwise.
Result<std::optional<GraphRow>> read_graph_row(sqlite3* db) {
  // Read by hand: absent ids and totals take their substitutes.
  const auto& table = tables::version_graph();
  // The SQL text and column positions are built on the first call and reused by later ones.
  static const std::string sql = table.select("WHERE id = 1");
  static const int current = table.index_of("current_version");
  static const int user_col = table.index_of("user_checkpoint_version_id");
  static const int count_col = table.index_of("chain_count");
  JEX_TRY_ASSIGN(Statement q, prepare(db, sql));
  JEX_TRY_ASSIGN(bool has_row, step(q));
  if (!has_row) return std::optional<GraphRow>{};
  Row r = q.row();
  GraphRow g;
  JEX_TRY_ASSIGN(g.metadata.current_version, r.i64(current));
  // Only some columns are looked up by name. The schema version is taken as the column right after
  // current_version, just as the latest id follows the user checkpoint id and the total follows
  // chain_count. Reordering the table declaration would make these reads hit the wrong column.
  JEX_TRY_ASSIGN(g.metadata.current_schema_version, r.i32(current + 1));
  JEX_TRY_ASSIGN(auto user, r.opt_text(user_col));
  JEX_TRY_ASSIGN(auto latest, r.opt_text(user_col + 1));
  JEX_TRY_ASSIGN(g.metadata.chain_count, r.i32(count_col));
  JEX_TRY_ASSIGN(auto total, r.opt_i64(count_col + 1));
  g.user_checkpoint_version_id = user.value_or("");
  g.latest_version_id = latest.value_or("");
  g.metadata.total_size = total.value_or(0);
  return std::optional<GraphRow>(std::move(g));
}

using MigrationMap = std::unordered_map<std::int64_t, VersionMigration>;

// Keys the migrations by row id so that read_version_chains can resolve each chain's migration_id
// without another query.
Result<MigrationMap> read_schema_migrations(sqlite3* db) {
  const auto& table = tables::schema_migrations();
  static const std::string sql = table.select("");
  static const int id_col = table.index_of("id");
  JEX_TRY_ASSIGN(Statement q, prepare(db, sql));
  MigrationMap map;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    // The row key first, then the declared columns in order.
    JEX_TRY_ASSIGN(std::int64_t id, r.i64(id_col));
    VersionMigration m;
    JEX_TRY(table.read(r, m));
    // If an id came up twice, the later row would replace the earlier one.
    map.insert_or_assign(id, std::move(m));
    return {};
  }));
  return map;
}

// Yields a copy, so several chains can refer to the same migration. An id with no entry in the map
// gives an empty result rather than an error; the migration check in validate_version_graph is
// what rejects such a chain.
std::optional<VersionMigration> lookup_migration(const MigrationMap& map,
                                                 std::optional<std::int64_t> id) {
  if (!id || map.empty()) return std::nullopt;
  auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Needs the complete migration map, so read_schema_migrations has to run first. Chains come back
// in ascending order of start_version.
Result<std::vector<VersionChain>> read_version_chains(sqlite3* db, const MigrationMap& migrations) {
  // Read by hand in column order: the migration id stands between declared columns.
  const auto& table = tables::version_chains();
  static const std::string sql = table.select("ORDER BY start_version");
  static const int id_col = table.index_of("id");
  static const int migration_col = table.index_of("migration_id");
  return all_rows<VersionChain>(db, sql, [&](const Row& r) -> Result<VersionChain> {
    VersionChain c;
    JEX_TRY_ASSIGN(c.id, r.text(id_col));
    // The offsets from id_col assume that schema_version, start_version and end_version follow id
    // in the declaration. An absent end_version stays empty, which the range checks treat as an
    // open end.
    JEX_TRY_ASSIGN(c.schema_version, r.i32(id_col + 1));
    JEX_TRY_ASSIGN(c.start_version, r.i64(id_col + 2));
    JEX_TRY_ASSIGN(c.end_version, r.opt_i64(id_col + 3));
    JEX_TRY_ASSIGN(auto migration_id, r.opt_i64(migration_col));
    c.migration = lookup_migration(migrations, migration_id);
    JEX_TRY_ASSIGN(c.root_checkpoint_id, r.opt_text(migration_col + 1));
    return c;
  });
}

// The declared columns in order, then the size (last), which reads 0 when absent.
template <class V>
Result<std::vector<V>> read_versions(sqlite3* db, const tables::Table<V>& table,
                                     const std::string& sql) {
  // Each instantiation of the template has its own static, so checkpoints and deltas each keep the
  // size position of their own table.
  static const int size_col = table.index_of("size_bytes");
  return all_rows<V>(db, sql, [&](const Row& r) -> Result<V> {
    V v;
    JEX_TRY(table.read(r, v));
    JEX_TRY_ASSIGN(auto size, r.opt_i64(size_col));
    // Counting an absent size as 0 matches the COALESCE in check_total_size, so the loaded sizes
    // and the SQL total follow the same rule.
    v.size_bytes = size.value_or(0);
    return v;
  });
}

Result<std::vector<Checkpoint>> read_checkpoints(sqlite3* db) {
  static const std::string sql = tables::checkpoints().select("ORDER BY version_number");
  return read_versions(db, tables::checkpoints(), sql);
}

Result<std::vector<Delta>> read_deltas(sqlite3* db) {
  static const std::string sql = tables::deltas().select("ORDER BY version_number");
  return read_versions(db, tables::deltas(), sql);
}

// A structural check: a count that must be 0, else `message` filled with the count.
DbResultVoid zero_count(sqlite3* db, std::string_view sql, std::string_view message) {
  // The query must yield one row with one integer. A count of 3 with the checkpoint message gives
  // "version control: 3 checkpoints violate their version chain".
  auto n = count_query(db, sql);
  if (!n) return std::unexpected(to_db(n.error()));
  // The message arrives as a parameter, so fmt cannot check it at compile time and needs
  // fmt::runtime. It should hold a single {} for the count; a malformed format string throws when
  // the check fails.
  if (*n != 0) return std::unexpected(check_failed(fmt::format(fmt::runtime(message), *n)));
  return {};
}

// Looks for one clash between the two tables and names that version number, so no count is
// reported. No row means that the numbers are disjoint.
DbResultVoid check_shared_version_numbers(sqlite3* db) {
  auto stmt =
      prepare(db,
              "SELECT checkpoints.version_number FROM main.checkpoints INNER JOIN main.deltas "
              "USING (version_number) LIMIT 1");
  if (!stmt) return std::unexpected(to_db(stmt.error()));
  Statement& q = *stmt;
  auto has_row = step(q);
  if (!has_row) return std::unexpected(to_db(has_row.error()));
  if (!*has_row) return {};
  auto v = q.row().i64(0);
  if (!v) return std::unexpected(to_db(v.error()));
  return std::unexpected(
      check_failed(fmt::format("version number {} is used by both a checkpoint and a delta", *v)));
}

// EXISTS yields one row holding 0 or 1, so a missing checkpoint is a false value and not an empty
// result. The caller skips this check when the id is empty.
DbResultVoid check_user_checkpoint(sqlite3* db, std::string_view id) {
  auto stmt = prepare(db, "SELECT EXISTS(SELECT 1 FROM main.checkpoints WHERE id = ?1)");
  if (!stmt) return std::unexpected(to_db(stmt.error()));
  Statement& q = *stmt;
  auto bound = bind_checked(q, 1, id);
  if (!bound) return std::unexpected(to_db(bound.error()));
  auto exists = first_row<bool>(q, [](const Row& r) { return r.flag32(0); });
  if (!exists) return std::unexpected(to_db(exists.error()));
  if (!*exists)
    return std::unexpected(check_failed(fmt::format("user checkpoint {} does not exist", id)));
  return {};
}

DbResultVoid check_chain_count(sqlite3* db, std::int32_t declared) {
  auto n = count_query(db, "SELECT COUNT(*) FROM main.version_chains");
  if (!n) return std::unexpected(to_db(n.error()));
  // A graph without stored chains counts as having one, so 0 stored chains match a declared count
  // of 1. recompute_version_graph_metadata applies the same rule, and the two must stay in step.
  // The message below shows the raw stored count.
  std::int64_t raised = *n == 0 ? 1 : *n;
  if (raised != declared)
    return std::unexpected(
        check_failed(fmt::format("version graph declares {} chains but stores {}", declared, *n)));
  return {};
}

DbResultVoid check_total_size(sqlite3* db, std::int64_t declared) {
  // SUM raises "integer overflow" past the 64-bit range; the failure only sends the read
  // down the lenient path, where the recomputed total saturates.
  auto sum =
      count_query(db,
                  "SELECT COALESCE((SELECT SUM(COALESCE(size_bytes, 0)) FROM main.checkpoints), "
                  "0) + COALESCE((SELECT SUM(COALESCE(size_bytes, 0)) FROM main.deltas), 0)");
  // The inner COALESCE turns an absent size into 0, and the outer one covers an empty table, where
  // SUM is NULL. With checkpoint sizes 100 and NULL and no deltas, the sum is 100 + 0 = 100.
  if (!sum) return std::unexpected(to_db(sum.error()));
  if (*sum != declared)
    return std::unexpected(check_failed(fmt::format(
        "version graph declares {} total bytes but versions declare {}", declared, *sum)));
  return {};
}

DbResultVoid check_latest_pointer(sqlite3* db, const VersionGraphMetadata& metadata,
                                  std::string_view latest_id) {
  // Puts both tables into one list and takes the row with the highest version number. The
  // shared-number check has already passed by then, so a checkpoint and a delta cannot tie for
  // that place.
  auto stmt =
      prepare(db,
              "SELECT id, version_number, schema_version FROM ( SELECT id, "
              "version_number, schema_version FROM main.checkpoints UNION ALL SELECT id, "
              "version_number, schema_version FROM main.deltas ) ORDER BY version_number DESC "
              "LIMIT 1");
  if (!stmt) return std::unexpected(to_db(stmt.error()));
  Statement& q = *stmt;
  auto has_row = step(q);
  if (!has_row) return std::unexpected(to_db(has_row.error()));
  if (!*has_row) {
    // With no versions stored, the latest id must be empty and the current version 0. The schema
    // version is not compared in this case.
    if (!latest_id.empty() || metadata.current_version != 0)
      return std::unexpected(check_failed("empty version graph has a non-empty latest pointer"));
    return {};
  }
  Row r = q.row();
  auto id = r.text(0);
  if (!id) return std::unexpected(to_db(id.error()));
  auto number = r.i64(1);
  if (!number) return std::unexpected(to_db(number.error()));
  auto schema = r.i32(2);
  if (!schema) return std::unexpected(to_db(schema.error()));
  // Id, number and schema version must all agree with the singleton row; one mismatch is enough to
  // fail.
  if (*id != latest_id || *number != metadata.current_version ||
      *schema != metadata.current_schema_version)
    return std::unexpected(check_failed(fmt::format(
        "version graph latest pointer does not match stored version {} ({})", *number, *id)));
  return {};
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A signed sum can overflow only when both operands have the same sign, so the sign of b tells
  // which limit was crossed. The maximum plus 1 stays at the maximum, and the minimum plus -1
  // stays at the minimum.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

// Runs the checks in order and returns the first failure. They query the database rather than the
// loaded vectors. Both modes share the structural checks at the top; metadata and the two ids are
// used only in strict mode.
DbResultVoid validate_version_graph(sqlite3* db, const VersionGraphMetadata& metadata,
                                    std::string_view user_checkpoint_id,
                                    std::string_view latest_version_id, GraphValidation mode) {
  JEX_TRY(check_shared_version_numbers(db));
  // The LEFT JOIN keeps checkpoints whose chain does not exist, so they are counted; an inner join
  // would drop them unnoticed. Both ends of the range are inclusive and a NULL end is open: in a
  // chain from 5 to 9, versions 5 and 9 pass and 10 fails.
  if (auto r = zero_count(
          db,
          "SELECT COUNT(*) FROM main.checkpoints LEFT JOIN main.version_chains ON "
          "version_chains.id = "
          "checkpoints.chain_id WHERE version_chains.id IS NULL OR checkpoints.schema_version != "
          "version_chains.schema_version OR checkpoints.version_number < "
          "version_chains.start_version OR (version_chains.end_version IS NOT NULL AND "
          "checkpoints.version_number > version_chains.end_version)",
          "{} checkpoints violate their version chain");
      !r)
    return r;
  // A delta has to agree with two rows: its base checkpoint, in schema version and chain, and the
  // chain itself, in schema version and number range. Either row missing also counts as a
  // violation.
  if (auto r = zero_count(
          db,
          "SELECT COUNT(*) FROM main.deltas LEFT JOIN main.checkpoints AS base ON base.id = "
          "deltas.base_checkpoint_id LEFT JOIN main.version_chains ON version_chains.id = "
          "deltas.chain_id WHERE base.id IS NULL OR version_chains.id IS NULL OR "
          "deltas.schema_version != base.schema_version OR deltas.chain_id != base.chain_id OR "
          "deltas.schema_version != version_chains.schema_version OR deltas.version_number < "
          "version_chains.start_version OR (version_chains.end_version IS NOT NULL AND "
          "deltas.version_number > version_chains.end_version)",
          "{} deltas violate their base checkpoint or version chain");
      !r)
    return r;
  // A chain may have no root checkpoint. If it names one, that checkpoint must exist and belong to
  // the same chain.
  if (auto r = zero_count(
          db,
          "SELECT COUNT(*) FROM main.version_chains WHERE root_checkpoint_id IS NOT NULL AND NOT "
          "EXISTS ( SELECT 1 FROM main.checkpoints WHERE checkpoints.id = "
          "version_chains.root_checkpoint_id AND checkpoints.chain_id = version_chains.id )",
          "{} version chains reference an invalid root checkpoint");
      !r)
    return r;
  // A chain without a migration passes. Otherwise the migration must end at the chain's schema
  // version and must raise it: for a chain at schema 3, a migration from 2 to 3 passes and one
  // from 3 to 3 fails.
  if (auto r = zero_count(
          db,
          "SELECT COUNT(*) FROM main.version_chains LEFT JOIN main.schema_migrations ON "
          "schema_migrations.id = version_chains.migration_id WHERE version_chains.migration_id "
          "IS NOT NULL AND (schema_migrations.id IS NULL OR schema_migrations.to_schema_version "
          "!= version_chains.schema_version OR schema_migrations.to_schema_version <= "
          "schema_migrations.from_schema_version)",
          "{} version chains reference an incompatible schema migration");
      !r)
    return r;
  // The checks below mostly compare stored summary values, which recompute_version_graph_metadata
  // can rebuild from the versions. The delta sequence check is the exception: a lenient read
  // accepts gaps there and leaves them as they are.
  if (mode == GraphValidation::Lenient) return {};
  // The three conditions together force each base's sequence to be exactly 1 to n. For 1, 2, 4 the
  // maximum 4 differs from the count 3; for 1, 1, 3 the maximum matches but only 2 values are
  // distinct; 0, 2, 3 fails on the minimum alone.
  if (auto r =
          zero_count(db,
                     "SELECT COUNT(*) FROM ( SELECT base_checkpoint_id FROM main.deltas GROUP BY "
                     "base_checkpoint_id HAVING MIN(delta_sequence) != 1 OR MAX(delta_sequence) != "
                     "COUNT(*) OR COUNT(DISTINCT delta_sequence) != COUNT(*) )",
                     "{} checkpoint delta sequences contain gaps or duplicates");
      !r)
    return r;
  // An empty id means that no user checkpoint is set, which is valid.
  if (!user_checkpoint_id.empty()) {
    JEX_TRY(check_user_checkpoint(db, user_checkpoint_id));
  }
  JEX_TRY(check_chain_count(db, metadata.chain_count));
  JEX_TRY(check_total_size(db, metadata.total_size));
  return check_latest_pointer(db, metadata, latest_version_id);
}

// Rebuilds the summary fields in place from the vectors already in g, so chains, checkpoints and
// deltas must be loaded first. A user checkpoint id that matches no loaded checkpoint is cleared.
void recompute_version_graph_metadata(VersionGraph& g) {
  if (!g.user_checkpoint_version_id.empty()) {
    bool found = false;
    for (const auto& c : g.checkpoints) found = found || c.base.id == g.user_checkpoint_version_id;
    if (!found) g.user_checkpoint_version_id.clear();
  }
  std::size_t chains = g.chains.size();
  // The size is capped before the cast, so a huge chain count becomes the 32-bit maximum instead
  // of wrapping.
  g.metadata.chain_count = chains == 0 ? 1
                                       : static_cast<std::int32_t>(std::min<std::size_t>(
                                             chains, std::numeric_limits<std::int32_t>::max()));
  std::int64_t total = 0;
  for (const auto& c : g.checkpoints) total = saturating_add(total, c.size_bytes);
  for (const auto& d : g.deltas) total = saturating_add(total, d.size_bytes);
  g.metadata.total_size = total;

  // The latest version: greatest by number, then schema version, then id; the later of
  // equal ones wins.
  struct Key {
    std::int64_t number;
    std::int32_t schema;
    // Points at the id inside g's vectors to avoid copying strings. It stays valid because the
    // vectors are not changed while the keys are in use.
    const std::string* id;
  };
  std::optional<Key> best;
  // Ids are compared by content, not by pointer. Given (7, 2, "a") and (7, 2, "b"), the second
  // wins; the >= lets a fully equal later key replace the earlier one.
  auto consider = [&](const Key& k) {
    if (!best ||
        std::tie(k.number, k.schema, *k.id) >= std::tie(best->number, best->schema, *best->id))
      best = k;
  };
  for (const auto& c : g.checkpoints) consider({c.version_number, c.schema_version, &c.base.id});
  for (const auto& d : g.deltas) consider({d.version_number, d.schema_version, &d.base.id});
  if (best) {
    g.latest_version_id = *best->id;
    g.metadata.current_version = best->number;
    g.metadata.current_schema_version = best->schema;
  } else {
    g.latest_version_id.clear();
    // The schema version keeps its stored value when there are no versions, in line with
    // check_latest_pointer, which does not compare it for an empty graph.
    g.metadata.current_version = 0;
  }
}

// An empty optional means that the database has no version graph: the table is absent, the probe
// for it failed, or the row with id 1 is missing. Once the probe has passed, failed reads are
// returned as errors.
Result<std::optional<VersionGraph>> read_version_graph(sqlite3* db) {
  using Out = Result<std::optional<VersionGraph>>;
  {
    auto stmt = prepare(
        db, "SELECT count(*) FROM main.sqlite_schema WHERE type='table' AND name='version_graph'");
    if (!stmt) return Out(std::nullopt);
    Statement& q = *stmt;
    auto n = first_row<std::int32_t>(q, [](const Row& r) { return r.i32(0); });
    // A failure of the probe itself is also taken as "no graph" and is not reported.
    if (!n || *n <= 0) return Out(std::nullopt);
  }
  auto row = read_graph_row(db);
  if (!row) return std::unexpected(to_db(row.error()));
  if (!*row) return Out(std::nullopt);

  VersionGraph g;
  g.metadata = (*row)->metadata;
  g.user_checkpoint_version_id = std::move((*row)->user_checkpoint_version_id);
  g.latest_version_id = std::move((*row)->latest_version_id);

  // Migrations come before chains because each chain copies its migration out of this map.
  auto migrations = read_schema_migrations(db);
  if (!migrations) return std::unexpected(to_db(migrations.error()));
  auto chains = read_version_chains(db, *migrations);
  if (!chains) return std::unexpected(to_db(chains.error()));
  g.chains = std::move(*chains);
  auto checkpoints = read_checkpoints(db);
  if (!checkpoints) return std::unexpected(to_db(checkpoints.error()));
  g.checkpoints = std::move(*checkpoints);
  auto deltas = read_deltas(db);
  if (!deltas) return std::unexpected(to_db(deltas.error()));
  g.deltas = std::move(*deltas);

  // When the strict pass succeeds, the stored metadata is returned unchanged. Its error is dropped
  // whatever the kind, so a failed query leads to the lenient pass just as a failed check does.
  if (validate_version_graph(db, g.metadata, g.user_checkpoint_version_id, g.latest_version_id,
                             GraphValidation::Strict))
    return Out(std::move(g));
  // A failure here is final and goes to the caller, because a broken link between versions, chains
  // and migrations cannot be repaired by recomputing totals and pointers.
  JEX_TRY(validate_version_graph(db, g.metadata, g.user_checkpoint_version_id, g.latest_version_id,
                                 GraphValidation::Lenient));
  // Runs only after the lenient pass has accepted the structure, and replaces the stored summary
  // that the strict pass did not accept.
  recompute_version_graph_metadata(g);
  return Out(std::move(g));
}

}  // namespace jex::reader
