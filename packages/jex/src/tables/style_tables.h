// Declarations of the shared style tables that are derived from one declaration: the 3D
// viewer state (keys owner_type and owner_id). Fills and strokes keep their hand-written
// statements (see the note in storage/writer/styles.cpp).
#pragma once

#include "jex/model/styles.h"
#include "tables/table.h"

namespace jex::tables {

// The grid switch and the clip-plane normals are read by hand.
const Table<Viewer3DState>& viewer_states();

}  // namespace jex::tables
