// The last step of a write before COMMIT: the version-control tables must pass what opening
// and reading the document will run on them. Opening repairs the chain assignment and then
// verifies the schema and the foreign keys of the version-control tables; reading rejects
// versions outside their chain, deltas without their base checkpoint and chains with a
// wrong root or migration. The same steps run here on the rows just written, inside a
// savepoint that is always rolled back, so the stored rows stay exactly as written.
#include "storage/writer/open_check.h"

#include "reader/version_graph.h"
#include "sqlite/savepoint.h"
#include "storage/schema/database.h"
#include "storage/writer/messages.h"
#include "support/try.h"

namespace jex::writer {

namespace {

// A failed check becomes the write's invalid-data error; an SQLite failure while checking
// says nothing about the graph and stays an SQLite error.
JexError would_not_open(const JexError& e) {
  if (e.kind() == JexError::Kind::Sqlite) return e;
  return messages::graph_would_not_open(e.detail());
}

Status run_checks(sqlite3* db, const VersionGraph& graph) {
  if (auto repaired = normalize_version_chains(db); !repaired)
    return std::unexpected(would_not_open(repaired.error()));
  if (auto verified = verify_current_schema(db); !verified)
    return std::unexpected(would_not_open(verified.error()));
  // Only the structural checks: counters and pointers that disagree with the rows are
  // recomputed by the reader, never rejected.
  auto valid =
      reader::validate_version_graph(db, graph.metadata, graph.user_checkpoint_version_id,
                                     graph.latest_version_id, reader::GraphValidation::Lenient);
  if (!valid) return std::unexpected(would_not_open(valid.error()));
  return {};
}

}  // namespace

Status check_version_graph_opens(Context& ctx, const std::optional<VersionGraph>& graph) {
  if (!graph) return {};
  auto savepoint = sqlite::Savepoint::begin(ctx.db, "jex_writer_open_check");
  JEX_TRY(savepoint);
  Status result = run_checks(ctx.db, *graph);
  if (auto undone = savepoint->rollback(); !undone && result)
    return std::unexpected(std::move(undone.error()));
  return result;
}

}  // namespace jex::writer
