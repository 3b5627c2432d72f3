// The elements: one base row per element with its fills, strokes, bound elements and
// memberships, then the kind's own rows. This file holds the walk over the document's
// elements and the kinds with a single satellite row (polygon, ellipse, text, image,
// embeddable); lines, arrows and freehand drawings are in linear_tables.cpp, the container,
// document and model kinds in container_tables.cpp.
#include <variant>

#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertElement =
    "INSERT INTO elements (id, element_type, x, y, width, height, angle, label, description, "
    "is_visible, seed, version, version_nonce, updated, \"index\", is_plot, is_deleted, "
    "roundness, blending, opacity, instance_id, layer_id, frame_id, z_index, link, locked, "
    "custom_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27)";
constexpr std::string_view kInsertBoundElement =
    "INSERT INTO element_bound_elements (element_id, bound_element_id, bound_type, sort_order) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertGroupMembership =
    "INSERT INTO element_group_memberships (element_id, group_id, sort_order) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertBlockMembership =
    "INSERT INTO element_block_memberships (element_id, block_id, sort_order) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertRegionMembership =
    "INSERT INTO element_region_memberships (element_id, region_id, sort_order) VALUES (?1, ?2, "
    "?3)";
constexpr std::string_view kInsertPolygon =
    "INSERT INTO element_polygon (element_id, sides) VALUES (?1, ?2)";
constexpr std::string_view kInsertEllipse =
    "INSERT INTO element_ellipse (element_id, ratio, start_angle, end_angle, show_aux_crosshair) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertEmbeddable =
    "INSERT INTO element_embeddable (element_id) VALUES (?1)";
constexpr std::string_view kInsertText =
    "INSERT INTO element_text (element_id, text, original_text, auto_resize, container_id, "
    "is_ltr, font_family, big_font_family, text_align, vertical_align, line_height, "
    "line_spacing_value, line_spacing_type, oblique_angle, font_size, width_factor, "
    "is_upside_down, is_backwards) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18)";
constexpr std::string_view kInsertImage =
    "INSERT INTO element_image (element_id, file_id, status, scale_x, scale_y, crop_x, crop_y, "
    "crop_width, crop_height, crop_natural_width, crop_natural_height, filter_brightness, "
    "filter_contrast) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

Status write_memberships(Context& ctx, std::string_view sql, const std::string& element_id,
                         const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    JEX_TRY(exec(ctx, sql, element_id, ids[i], static_cast<std::int64_t>(i)));
  }
  return {};
}

Status write_text(Context& ctx, const JexTextElement& e) {
  const JexTextStyle& s = e.style;
  return exec(ctx, kInsertText, e.base.id, e.text, e.original_text, e.auto_resize, e.container_id,
              s.is_ltr, s.font_family, s.big_font_family, s.text_align, s.vertical_align,
              s.line_height, s.line_spacing.value, s.line_spacing.type, s.oblique_angle,
              s.font_size, s.width_factor, s.is_upside_down, s.is_backwards);
}

Status write_image(Context& ctx, const JexImageElement& e) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertImage));
  // Numbers of scaleFlip beyond the second have no column.
  const double scale_x = !e.scale_flip.empty() ? e.scale_flip[0] : 1.0;
  const double scale_y = e.scale_flip.size() > 1 ? e.scale_flip[1] : 1.0;
  bind_all(stmt, e.base.id, e.file_id, e.status, scale_x, scale_y);
  if (e.crop) {
    bind_all_from(stmt, 6, e.crop->x, e.crop->y, e.crop->width, e.crop->height,
                  e.crop->natural_width, e.crop->natural_height);
  } else {
    for (int i = 6; i <= 11; ++i) stmt.bind_null(i);
  }
  if (e.filter) {
    bind_all_from(stmt, 12, e.filter->brightness, e.filter->contrast);
  } else {
    bind_all_from(stmt, 12, std::nullopt, std::nullopt);
  }
  return run(stmt);
}

// The kind's own rows, after the base row.
struct KindWriter {
  Context& ctx;
  Status operator()(const JexRectangleElement&) const { return {}; }
  Status operator()(const JexPolygonElement& e) const {
    return exec(ctx, kInsertPolygon, e.base.id, e.sides);
  }
  Status operator()(const JexEllipseElement& e) const {
    return exec(ctx, kInsertEllipse, e.base.id, e.ratio, e.start_angle, e.end_angle,
                e.show_aux_crosshair);
  }
  Status operator()(const JexEmbeddableElement& e) const {
    return exec(ctx, kInsertEmbeddable, e.base.id);
  }
  Status operator()(const JexPdfElement& e) const { return write_pdf_element(ctx, e); }
  Status operator()(const JexTableElement& e) const { return write_table_element(ctx, e); }
  Status operator()(const JexImageElement& e) const { return write_image(ctx, e); }
  Status operator()(const JexTextElement& e) const { return write_text(ctx, e); }
  Status operator()(const JexLinearElement& e) const {
    return write_linear_element(ctx, e.linear, e.wipeout_below, false);
  }
  Status operator()(const JexArrowElement& e) const {
    return write_linear_element(ctx, e.linear, false, e.elbowed);
  }
  Status operator()(const JexFreeDrawElement& e) const { return write_freedraw_element(ctx, e); }
  Status operator()(const JexFrameElement& e) const { return write_frame_element(ctx, e); }
  Status operator()(const JexPlotElement& e) const { return write_plot_element(ctx, e); }
  Status operator()(const JexDocElement& e) const { return write_doc_element(ctx, e); }
  Status operator()(const JexModelElement& e) const { return write_model_element(ctx, e); }
};

}  // namespace

Status write_element_base(Context& ctx, std::string_view kind, const JexElementBase& b) {
  const JexElementStylesBase& st = b.styles;
  // The JSON text of customData is bound as TEXT exactly as the model holds it. The column's
  // JSONB declaration gives it NUMERIC affinity, so SQLite itself stores a bare JSON number
  // ("5", "1.50") as INTEGER or REAL; the reader turns those back into JSON text.
  JEX_TRY(exec(ctx, kInsertElement, b.id, kind, b.x, b.y, b.width, b.height, b.angle, b.label,
               b.description, b.is_visible, b.seed, b.version, b.version_nonce, b.updated, b.index,
               b.is_plot, b.is_deleted, st.roundness, st.blending, st.opacity, b.instance_id,
               b.layer_id, b.frame_id, b.z_index, b.link, b.locked, b.custom_data));
  for (std::size_t i = 0; i < st.background.size(); ++i) {
    JEX_TRY(write_background(ctx, owner_type::kElement, b.id, static_cast<std::int64_t>(i),
                             st.background[i]));
  }
  for (std::size_t i = 0; i < st.stroke.size(); ++i) {
    JEX_TRY(
        write_stroke(ctx, owner_type::kElement, b.id, static_cast<std::int64_t>(i), st.stroke[i]));
  }
  if (b.bound_elements) {
    for (std::size_t i = 0; i < b.bound_elements->size(); ++i) {
      const BoundElement& bound = (*b.bound_elements)[i];
      JEX_TRY(
          exec(ctx, kInsertBoundElement, b.id, bound.id, bound.type, static_cast<std::int64_t>(i)));
    }
  }
  JEX_TRY(write_memberships(ctx, kInsertGroupMembership, b.id, b.group_ids));
  JEX_TRY(write_memberships(ctx, kInsertBlockMembership, b.id, b.block_ids));
  return write_memberships(ctx, kInsertRegionMembership, b.id, b.region_ids);
}

Status write_elements(Context& ctx, const std::vector<JexElementEnum>& elements) {
  for (const JexElementEnum& element : elements) {
    JEX_TRY(write_element_base(ctx, element_tag(element), element_base(element)));
    JEX_TRY(std::visit(KindWriter{ctx}, element));
  }
  return {};
}

}  // namespace jex::writer
