// Declarations of the shared style tables: fills and strokes (keys owner_type, owner_id and
// sort_order; the row key `id` is the database's) and the 3D viewer state (keys owner_type
// and owner_id).
#pragma once

#include "jex/model/styles.h"
#include "tables/table.h"

namespace jex::tables {

// Every content column is read by hand: the optional groups (tiling, hatch, custom pattern,
// image filter) are switched on by their leading column and the others take substitutes.
const Table<ElementBackground>& backgrounds();
// The content columns as for backgrounds, then the stroke's own, also read by hand.
const Table<ElementStroke>& strokes();

// Lines of a custom hatch pattern: keys owner_type, owner_id (the fill's or stroke's row
// key) and sort_order; offset and dash pattern are read by hand.
const Table<HatchPatternLine>& hatch_pattern_lines();

// The grid switch and the clip-plane normals are read by hand.
const Table<Viewer3DState>& viewer_states();

}  // namespace jex::tables
