// Lines, arrows and freehand drawings: the flattened element row (last committed point,
// bindings with their heads, freehand ends) and the child rows of points, lines and path
// overrides. Point and line indices inside the model are stored as given and never used to
// index anything here.
#include <string>

#include "sqlite/blob_codec.h"
#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertLinear =
    "INSERT INTO element_linear (element_id, last_committed_point_x, last_committed_point_y, "
    "last_committed_point_mirror, start_binding_element_id, start_binding_focus, "
    "start_binding_gap, start_binding_fixed_point_x, start_binding_fixed_point_y, "
    "start_binding_point_index, start_binding_point_offset, start_binding_head_type, "
    "start_binding_head_block_id, start_binding_head_size, end_binding_element_id, "
    "end_binding_focus, end_binding_gap, end_binding_fixed_point_x, end_binding_fixed_point_y, "
    "end_binding_point_index, end_binding_point_offset, end_binding_head_type, "
    "end_binding_head_block_id, end_binding_head_size, wipeout_below, elbowed) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25, ?26)";
constexpr std::string_view kInsertLinearPoint =
    "INSERT INTO linear_element_points (element_id, sort_order, x, y, mirroring) VALUES (?1, ?2, "
    "?3, ?4, ?5)";
constexpr std::string_view kInsertLinearLine =
    "INSERT INTO linear_element_lines (element_id, sort_order, start_index, start_handle_x, "
    "start_handle_y, end_index, end_handle_x, end_handle_y) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8)";
constexpr std::string_view kInsertPathOverride =
    "INSERT INTO linear_path_overrides (element_id, sort_order) VALUES (?1, ?2) RETURNING id";
constexpr std::string_view kInsertPathOverrideIndex =
    "INSERT INTO linear_path_override_indices (path_override_id, sort_order, line_index) VALUES "
    "(?1, ?2, ?3)";
constexpr std::string_view kInsertFreedraw =
    "INSERT INTO element_freedraw (element_id, size, thinning, smoothing, streamline, easing, "
    "start_cap, start_taper, start_easing, end_cap, end_taper, end_easing, pressures, "
    "simulate_pressure, last_committed_point_x, last_committed_point_y, "
    "last_committed_point_mirror, svg_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18)";
constexpr std::string_view kInsertFreedrawPoint =
    "INSERT INTO freedraw_element_points (element_id, sort_order, x, y, mirroring) VALUES (?1, "
    "?2, ?3, ?4, ?5)";

// Three columns x, y, mirroring; all NULL without a point.
void bind_point(Statement& stmt, int first, const std::optional<JexPoint>& point) {
  if (point) {
    bind_all_from(stmt, first, point->x, point->y, point->mirroring);
  } else {
    bind_all_from(stmt, first, std::nullopt, std::nullopt, std::nullopt);
  }
}

// Ten binding columns: element, focus, gap, fixed point (2), point index and offset, head
// type, head block id and head size; all NULL without a binding.
void bind_binding(Statement& stmt, int first, const std::optional<JexPointBinding>& binding) {
  if (!binding) {
    for (int i = first; i < first + 10; ++i) stmt.bind_null(i);
    return;
  }
  const JexPointBinding& b = *binding;
  bind_all_from(stmt, first, b.element_id, b.focus, b.gap);
  if (b.fixed_point) {
    bind_all_from(stmt, first + 3, b.fixed_point->x, b.fixed_point->y);
  } else {
    bind_all_from(stmt, first + 3, std::nullopt, std::nullopt);
  }
  if (b.point) {
    bind_all_from(stmt, first + 5, b.point->index, b.point->offset);
  } else {
    bind_all_from(stmt, first + 5, std::nullopt, std::nullopt);
  }
  if (b.head) {
    bind_all_from(stmt, first + 7, b.head->type, b.head->block_id, b.head->size);
  } else {
    bind_all_from(stmt, first + 7, std::nullopt, std::nullopt, std::nullopt);
  }
}

Status write_points(Context& ctx, std::string_view sql, const std::string& element_id,
                    const std::vector<JexPoint>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const JexPoint& p = points[i];
    JEX_TRY(exec(ctx, sql, element_id, static_cast<std::int64_t>(i), p.x, p.y, p.mirroring));
  }
  return {};
}

Status write_lines(Context& ctx, const std::string& element_id, const std::vector<JexLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const JexLine& line = lines[i];
    std::optional<double> sx, sy, ex, ey;
    if (line.start.handle) {
      sx = line.start.handle->x;
      sy = line.start.handle->y;
    }
    if (line.end.handle) {
      ex = line.end.handle->x;
      ey = line.end.handle->y;
    }
    JEX_TRY(exec(ctx, kInsertLinearLine, element_id, static_cast<std::int64_t>(i), line.start.index,
                 sx, sy, line.end.index, ex, ey));
  }
  return {};
}

Status write_path_overrides(Context& ctx, const std::string& element_id,
                            const std::vector<JexPath>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const JexPath& path = paths[i];
    JEX_TRY_ASSIGN(const std::int64_t key,
                   query_int(ctx, kInsertPathOverride, element_id, static_cast<std::int64_t>(i)));
    for (std::size_t j = 0; j < path.line_indices.size(); ++j) {
      JEX_TRY(exec(ctx, kInsertPathOverrideIndex, key, static_cast<std::int64_t>(j),
                   path.line_indices[j]));
    }
    // Style rows name the override by its key as decimal text; the fill comes first.
    const std::string owner_id = std::to_string(key);
    if (path.background) {
      JEX_TRY(write_background(ctx, owner_type::kPathOverride, owner_id, 0, *path.background));
    }
    if (path.stroke) {
      JEX_TRY(write_stroke(ctx, owner_type::kPathOverride, owner_id, 0, *path.stroke));
    }
  }
  return {};
}

// Three columns cap, taper, easing; all NULL without the end configuration.
void bind_ends(Statement& stmt, int first, const std::optional<JexFreeDrawEnds>& ends) {
  if (ends) {
    bind_all_from(stmt, first, ends->cap, ends->taper, ends->easing);
  } else {
    bind_all_from(stmt, first, std::nullopt, std::nullopt, std::nullopt);
  }
}

}  // namespace

Status write_linear_element(Context& ctx, const JexLinearElementBase& linear, bool wipeout_below,
                            bool elbowed) {
  const std::string& id = linear.base.id;
  {
    JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertLinear));
    bind_all(stmt, id);
    bind_point(stmt, 2, linear.last_committed_point);
    bind_binding(stmt, 5, linear.start_binding);
    bind_binding(stmt, 15, linear.end_binding);
    bind_all_from(stmt, 25, wipeout_below, elbowed);
    JEX_TRY(run(stmt));
  }
  JEX_TRY(write_points(ctx, kInsertLinearPoint, id, linear.points));
  JEX_TRY(write_lines(ctx, id, linear.lines));
  return write_path_overrides(ctx, id, linear.path_overrides);
}

Status write_freedraw_element(Context& ctx, const JexFreeDrawElement& e) {
  const std::string& id = e.base.id;
  {
    JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertFreedraw));
    bind_all(stmt, id, e.size, e.thinning, e.smoothing, e.streamline, e.easing);
    bind_ends(stmt, 7, e.start);
    bind_ends(stmt, 10, e.end);
    // Unlike a stroke's dash list, an empty pressure list is stored as NULL.
    std::optional<Bytes> pressures;
    if (!e.pressures.empty()) pressures = blob::encode_f32(e.pressures);
    bind_all_from(stmt, 13, pressures, e.simulate_pressure);
    bind_point(stmt, 15, e.last_committed_point);
    bind_all_from(stmt, 18, e.svg_path);
    JEX_TRY(run(stmt));
  }
  return write_points(ctx, kInsertFreedrawPoint, id, e.points);
}

}  // namespace jex::writer
