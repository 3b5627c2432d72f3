// Frames and plots (shared stack properties), PDF, table and doc elements (the page grid
// with the file reference) and model elements (files and viewer state). Satellite rows that
// reference another satellite row are written after the row they reference.
#include "storage/writer/writer_steps.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::writer {

namespace {

Status write_grid_config(Context& ctx, const std::string& element_id,
                         const std::optional<std::string>& file_id, const DocumentGridConfig& g) {
  return insert(ctx, tables::grid_configs(), tables::GridRow{file_id, g}, {element_id});
}

// A file id listed twice is stored once, at its first position (the table's insert
// ignores the repeat).
Status write_file_list(Context& ctx, const tables::Table<std::string>& table,
                       const std::string& element_id, const std::vector<std::string>& file_ids) {
  for (std::size_t i = 0; i < file_ids.size(); ++i) {
    JEX_TRY(insert(ctx, table, file_ids[i], {element_id, i}));
  }
  return {};
}

}  // namespace

Status write_frame_element(Context& ctx, const JexFrameElement& e) {
  JEX_TRY(insert(ctx, tables::element_stack_properties(), e.stack));
  return insert(ctx, tables::frames(), e);
}

Status write_plot_element(Context& ctx, const JexPlotElement& e) {
  JEX_TRY(insert(ctx, tables::element_stack_properties(), e.stack));
  return insert(ctx, tables::plots(), e);
}

Status write_pdf_element(Context& ctx, const JexPdfElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  return insert(ctx, tables::pdfs(), e);
}

Status write_table_element(Context& ctx, const JexTableElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  return insert(ctx, tables::table_elements(), e);
}

Status write_doc_element(Context& ctx, const JexDocElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  JEX_TRY(insert(ctx, tables::docs(), e));
  return write_file_list(ctx, tables::doc_files(), e.base.id, e.referenced_file_ids);
}

Status write_model_element(Context& ctx, const JexModelElement& e) {
  JEX_TRY(insert(ctx, tables::models(), e));
  JEX_TRY(write_file_list(ctx, tables::model_files(), e.base.id, e.file_ids));
  if (!e.viewer_state) return {};
  return write_viewer_state(ctx, tables::owner::kElement, e.base.id, *e.viewer_state);
}

}  // namespace jex::writer
