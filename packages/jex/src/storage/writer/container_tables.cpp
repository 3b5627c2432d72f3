// Frames and plots (shared stack properties), PDF, table and doc elements (the page grid
// with the file reference) and model elements (files and viewer state). Satellite rows that
// reference another satellite row are written after the row they reference.
#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertStackProperties =
    "INSERT INTO element_stack_properties (element_id, label, description, is_collapsed, "
    "is_plot, is_visible, locked, opacity, clip, label_visible) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10)";
constexpr std::string_view kInsertFrame = "INSERT INTO element_frame (element_id) VALUES (?1)";
constexpr std::string_view kInsertPlot =
    "INSERT INTO element_plot (element_id, margin_top, margin_right, margin_bottom, margin_left) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertGridConfig =
    "INSERT INTO document_grid_config (element_id, file_id, grid_columns, grid_gap_x, "
    "grid_gap_y, grid_first_page_alone, grid_scale) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kInsertPdf = "INSERT INTO element_pdf (element_id) VALUES (?1)";
constexpr std::string_view kInsertTable = "INSERT INTO element_table (element_id) VALUES (?1)";
constexpr std::string_view kInsertDoc =
    "INSERT INTO element_doc (element_id, text) VALUES (?1, ?2)";
constexpr std::string_view kInsertDocFile =
    "INSERT OR IGNORE INTO doc_element_referenced_files (element_id, file_id, sort_order) VALUES "
    "(?1, ?2, ?3)";
constexpr std::string_view kInsertModel =
    "INSERT INTO element_model (element_id, model_type, code, thumbnail) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertModelFile =
    "INSERT OR IGNORE INTO model_element_files (element_id, file_id, sort_order) VALUES (?1, ?2, "
    "?3)";

Status write_element_stack_properties(Context& ctx, const JexStackElementBase& e) {
  const JexStackBase& s = e.stack_base;
  return exec(ctx, kInsertStackProperties, e.base.id, s.label, s.description, s.is_collapsed,
              s.is_plot, s.is_visible, s.locked, s.opacity, e.clip, e.label_visible);
}

Status write_grid_config(Context& ctx, const std::string& element_id,
                         const std::optional<std::string>& file_id, const DocumentGridConfig& g) {
  return exec(ctx, kInsertGridConfig, element_id, file_id, g.columns, g.gap_x, g.gap_y,
              g.first_page_alone, g.scale);
}

// A file id listed twice is stored once, at its first position; later positions keep their
// own index, so sort_order may have gaps.
Status write_file_list(Context& ctx, std::string_view sql, const std::string& element_id,
                       const std::vector<std::string>& file_ids) {
  for (std::size_t i = 0; i < file_ids.size(); ++i) {
    JEX_TRY(exec(ctx, sql, element_id, file_ids[i], static_cast<std::int64_t>(i)));
  }
  return {};
}

}  // namespace

Status write_frame_element(Context& ctx, const JexFrameElement& e) {
  JEX_TRY(write_element_stack_properties(ctx, e.stack));
  return exec(ctx, kInsertFrame, e.stack.base.id);
}

Status write_plot_element(Context& ctx, const JexPlotElement& e) {
  JEX_TRY(write_element_stack_properties(ctx, e.stack));
  const Margins& m = e.layout.margins;
  return exec(ctx, kInsertPlot, e.stack.base.id, m.top, m.right, m.bottom, m.left);
}

Status write_pdf_element(Context& ctx, const JexPdfElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  return exec(ctx, kInsertPdf, e.base.id);
}

Status write_table_element(Context& ctx, const JexTableElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  return exec(ctx, kInsertTable, e.base.id);
}

Status write_doc_element(Context& ctx, const JexDocElement& e) {
  JEX_TRY(write_grid_config(ctx, e.base.id, e.file_id, e.grid_config));
  JEX_TRY(exec(ctx, kInsertDoc, e.base.id, e.text));
  return write_file_list(ctx, kInsertDocFile, e.base.id, e.referenced_file_ids);
}

Status write_model_element(Context& ctx, const JexModelElement& e) {
  JEX_TRY(exec(ctx, kInsertModel, e.base.id, e.model_type, e.code, e.thumbnail));
  JEX_TRY(write_file_list(ctx, kInsertModelFile, e.base.id, e.file_ids));
  if (!e.viewer_state) return {};
  return write_viewer_state(ctx, owner_type::kElement, e.base.id, *e.viewer_state);
}

}  // namespace jex::writer
