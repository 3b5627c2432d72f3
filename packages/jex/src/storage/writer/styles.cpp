// Fills, strokes, custom hatch-pattern lines and 3D viewer states for any owner. The rows
// name their owner by an owner type and an owner id (see owner_type in jex/storage/writer.h).
//
// Number lists are packed into BLOBs (jex/storage/blob_codec.h). An empty stroke dash or
// sides list is a zero-length BLOB, while an empty hatch-line dash pattern is NULL: readers
// tell "no dash" from "an empty dash" only for strokes.
#include <variant>

#include "sqlite/blob_codec.h"
#include "storage/writer.h"
#include "storage/writer/writer_steps.h"
#include "tables/style_tables.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertBackground =
    "INSERT INTO backgrounds (owner_type, owner_id, sort_order, preference, src, visible, "
    "opacity, tiling_size_in_percent, tiling_angle, tiling_spacing, tiling_offset_x, "
    "tiling_offset_y, hatch_style, hatch_pattern_name, hatch_pattern_scale, "
    "hatch_pattern_angle, hatch_pattern_origin_x, hatch_pattern_origin_y, "
    "hatch_pattern_origin_mirror, hatch_pattern_double, hatch_custom_pattern_name, "
    "hatch_custom_pattern_desc, image_filter_brightness, image_filter_contrast) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24)";

constexpr std::string_view kInsertStroke =
    "INSERT INTO strokes (owner_type, owner_id, sort_order, preference, src, visible, opacity, "
    "tiling_size_in_percent, tiling_angle, tiling_spacing, tiling_offset_x, tiling_offset_y, "
    "hatch_style, hatch_pattern_name, hatch_pattern_scale, hatch_pattern_angle, "
    "hatch_pattern_origin_x, hatch_pattern_origin_y, hatch_pattern_origin_mirror, "
    "hatch_pattern_double, hatch_custom_pattern_name, hatch_custom_pattern_desc, "
    "image_filter_brightness, image_filter_contrast, width, style_preference, style_cap, "
    "style_join, style_dash, style_dash_line_override, style_dash_cap, style_miter_limit, "
    "placement, sides_preference, sides_values) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
    "?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35)";

constexpr std::string_view kLastRowid = "SELECT last_insert_rowid()";

constexpr std::string_view kInsertHatchLine =
    "INSERT INTO hatch_pattern_lines (owner_type, owner_id, sort_order, angle, origin_x, "
    "origin_y, origin_mirroring, offset_x, offset_y, dash_pattern) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10)";

// Binds the 24 content columns shared by backgrounds and strokes (owner to image filter).
void bind_content(Statement& stmt, std::string_view owner_type, std::string_view owner_id,
                  std::int64_t sort_order, const ElementContentBase& c) {
  const auto& tiling = c.tiling;
  const auto& hatch = c.hatch;
  const CustomHatchPattern* custom =
      hatch && hatch->custom_pattern ? &*hatch->custom_pattern : nullptr;
  bind_all(stmt, owner_type, owner_id, sort_order, c.preference, c.src, c.visible, c.opacity);
  if (tiling) {
    bind_all_from(stmt, 8, tiling->size_in_percent, tiling->angle, tiling->spacing,
                  tiling->offset_x, tiling->offset_y);
  } else {
    bind_all_from(stmt, 8, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  }
  if (hatch) {
    bind_all_from(stmt, 13, hatch->hatch_style, hatch->pattern_name, hatch->pattern_scale,
                  hatch->pattern_angle, hatch->pattern_origin.x, hatch->pattern_origin.y,
                  hatch->pattern_origin.mirroring, hatch->pattern_double);
  } else {
    for (int i = 13; i <= 20; ++i) stmt.bind_null(i);
  }
  if (custom) {
    bind_all_from(stmt, 21, custom->name, custom->description);
  } else {
    bind_all_from(stmt, 21, std::nullopt, std::nullopt);
  }
  if (c.image_filter) {
    bind_all_from(stmt, 23, c.image_filter->brightness, c.image_filter->contrast);
  } else {
    bind_all_from(stmt, 23, std::nullopt, std::nullopt);
  }
}

// Writes the lines of the content's custom hatch pattern, owned by the row just inserted.
Status write_custom_pattern_lines(Context& ctx, std::string_view line_owner_type,
                                  const ElementContentBase& content) {
  if (!content.hatch || !content.hatch->custom_pattern) return {};
  // Ask right after the insert: the key is only known to the connection until the next one.
  JEX_TRY_ASSIGN(const std::int64_t key, query_int(ctx, kLastRowid));
  return write_hatch_pattern_lines(ctx, line_owner_type, key, content.hatch->custom_pattern->lines);
}

std::optional<Bytes> packed(const std::optional<std::vector<double>>& values) {
  if (!values) return std::nullopt;
  return blob::encode_f64(*values);
}

}  // namespace

Status write_background(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                        std::int64_t sort_order, const ElementBackground& background) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertBackground));
  bind_content(stmt, owner_type, owner_id, sort_order, background.content);
  JEX_TRY(run(stmt));
  return write_custom_pattern_lines(ctx, owner_type::kBackground, background.content);
}

Status write_stroke(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                    std::int64_t sort_order, const ElementStroke& stroke) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertStroke));
  bind_content(stmt, owner_type, owner_id, sort_order, stroke.content);
  const StrokeStyle& style = stroke.style;
  const std::optional<Bytes> dash = packed(style.dash);
  std::optional<std::int32_t> sides_preference;
  std::optional<Bytes> sides_values;
  if (stroke.stroke_sides) {
    sides_preference = stroke.stroke_sides->preference;
    sides_values = packed(stroke.stroke_sides->values);
  }
  bind_all_from(stmt, 25, stroke.width, style.preference, style.cap, style.join, dash,
                style.dash_line_override, style.dash_cap, style.miter_limit, stroke.placement,
                sides_preference, sides_values);
  JEX_TRY(run(stmt));
  return write_custom_pattern_lines(ctx, owner_type::kStroke, stroke.content);
}

Status write_hatch_pattern_lines(Context& ctx, std::string_view owner_type, std::int64_t owner_key,
                                 const std::vector<HatchPatternLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HatchPatternLine& line = lines[i];
    const double offset_x = line.offset.size() > 0 ? line.offset[0] : 0.0;
    const double offset_y = line.offset.size() > 1 ? line.offset[1] : 0.0;
    std::optional<Bytes> dash;
    if (!line.dash_pattern.empty()) dash = blob::encode_f64(line.dash_pattern);
    JEX_TRY(exec(ctx, kInsertHatchLine, owner_type, owner_key, static_cast<std::int64_t>(i),
                 line.angle, line.origin.x, line.origin.y, line.origin.mirroring, offset_x,
                 offset_y, dash));
  }
  return {};
}

Status write_viewer_state(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                          const Viewer3DState& state) {
  return insert(ctx, tables::viewer_states(), state, {owner_type, owner_id});
}

}  // namespace jex::writer
