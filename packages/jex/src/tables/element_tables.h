// Declarations of the element tables: the base row, its lists, and each kind's own rows.
// Each function returns the one declaration of its table (built at first use).
#pragma once

#include <string>

#include "jex/model/elements.h"
#include "tables/table.h"

namespace jex::tables {

// `elements`: one row per element; `element_type` is a key column (the kind tag), read by
// the elements reader.
const Table<JexElementBase>& elements();
// Lists of an element: keys element_id and sort_order.
const Table<BoundElement>& bound_elements();
const Table<std::string>& group_memberships();
const Table<std::string>& block_memberships();
const Table<std::string>& region_memberships();

// Kind rows keyed by the element's id (the element_id column is bound from the record and
// not selected).
const Table<JexPolygonElement>& polygons();
const Table<JexEllipseElement>& ellipses();
const Table<JexEmbeddableElement>& embeddables();
const Table<JexTextElement>& texts();
// scale, crop and filter columns are read by hand (substitutes, flattened records).
const Table<JexImageElement>& images();

// Lines and arrows: the flattened row (read by hand: bindings and the last committed point
// have substitutes); the kind's flag column is key 1 (wipeout_below) and 2 (elbowed).
const Table<JexLinearElementBase>& linears();
// Points of lines and of freehand drawings: keys element_id and sort_order.
const Table<JexPoint>& linear_points();
const Table<JexPoint>& freedraw_points();
// Lines: keys element_id and sort_order; handles read by hand.
const Table<JexLine>& linear_lines();
// Path overrides: keys element_id and sort_order; the insert returns the row's key.
const Table<JexPath>& path_overrides();
// Line indices of one override: keys path_override_id and sort_order.
const Table<std::int32_t>& path_override_indices();
// Freehand drawings; ends, pressures and the last committed point are read by hand.
const Table<JexFreeDrawElement>& freedraws();

// Frames and plots share element_stack_properties.
const Table<JexStackElementBase>& element_stack_properties();
const Table<JexFrameElement>& frames();
const Table<JexPlotElement>& plots();
// The page grid of pdf, table and doc elements with the element's file (key element_id).
struct GridRow {
  std::optional<std::string> file_id;
  DocumentGridConfig grid;
};
const Table<GridRow>& grid_configs();
const Table<JexPdfElement>& pdfs();
const Table<JexTableElement>& table_elements();
const Table<JexDocElement>& docs();
// File lists of doc and model elements: keys element_id and sort_order.
const Table<std::string>& doc_files();
const Table<JexModelElement>& models();
const Table<std::string>& model_files();

}  // namespace jex::tables
