// Reading the version graph (chains, migrations, checkpoints and deltas, metadata only) and
// checking that the stored history is consistent. Structural faults fail the read; counters
// and pointers that merely disagree with the rows are recomputed in memory. The database is
// never changed.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <optional>
#include <string_view>

#include "jex/error.h"
#include "jex/model/project.h"

namespace jex::reader {

enum class GraphValidation {
  Strict,   // all ten checks
  Lenient,  // the five structural checks only
};

// Reads the graph of the connection's document. No graph (nothing, no error) when the
// `version_graph` table or its row 1 is missing. Checkpoint data and delta payloads are left
// empty. A failed structural check is the Bootstrap kind "version control: {check message}";
// any failure of a read is the Sqlite kind.
Result<std::optional<VersionGraph>> read_version_graph(sqlite3* db);

// Runs the consistency checks in order against the stored tables; the first failure ends
// the run. `metadata` and the two ids are those read from the `version_graph` row.
Result<void> validate_version_graph(sqlite3* db, const VersionGraphMetadata& metadata,
                                    std::string_view user_checkpoint_id,
                                    std::string_view latest_version_id, GraphValidation mode);

// Recomputes the user checkpoint pointer, chain count, total size and latest version of a
// loaded graph from its lists alone (the total saturates at the 64-bit limits).
void recompute_version_graph_metadata(VersionGraph& graph);

}  // namespace jex::reader
