// Declarations of the version-graph tables: the graph row, the chains, the migrations that
// reached a chain's schema version, and the checkpoints and deltas (their payloads go to the
// chunk tables). The graph's consistency checks stay with its reader and writer.
#pragma once

#include "jex/model/project.h"
#include "tables/table.h"

namespace jex::tables {

// The one graph row; key id (always 1).
const Table<VersionGraph>& version_graph();
// Inserted RETURNING the row key the database hands out (selected, read by hand).
const Table<VersionMigration>& schema_migrations();
// Key migration_id (the chain's migration row, or NULL), selected and read by hand.
const Table<VersionChain>& version_chains();
// Key chain_id; size_bytes is NULL for a size no stored payload backs (read by hand).
const Table<Checkpoint>& checkpoints();
// Keys chain_id and delta_sequence; size_bytes as for checkpoints.
const Table<Delta>& deltas();

}  // namespace jex::tables
