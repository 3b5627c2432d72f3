// Lines, arrows and freehand drawings: the flattened element row (last committed point,
// bindings with their heads, freehand ends) and the child rows of points, lines and path
// overrides. Point and line indices inside the model are stored as given and never used to
// index anything here.
#include <string>

#include "storage/writer/writer_steps.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::writer {

namespace {

Status write_points(Context& ctx, const tables::Table<JexPoint>& table,
                    const std::string& element_id, const std::vector<JexPoint>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    JEX_TRY(insert(ctx, table, points[i], {element_id, i}));
  }
  return {};
}

Status write_lines(Context& ctx, const std::string& element_id, const std::vector<JexLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    JEX_TRY(insert(ctx, tables::linear_lines(), lines[i], {element_id, i}));
  }
  return {};
}

Status write_path_overrides(Context& ctx, const std::string& element_id,
                            const std::vector<JexPath>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const JexPath& path = paths[i];
    JEX_TRY_ASSIGN(const std::int64_t key,
                   insert_returning(ctx, tables::path_overrides(), path, {element_id, i}));
    for (std::size_t j = 0; j < path.line_indices.size(); ++j) {
      JEX_TRY(insert(ctx, tables::path_override_indices(), path.line_indices[j], {key, j}));
    }
    // Style rows name the override by its key as decimal text; the fill comes first.
    const std::string owner_id = std::to_string(key);
    if (path.background) {
      JEX_TRY(write_background(ctx, tables::owner::kPathOverride, owner_id, 0, *path.background));
    }
    if (path.stroke) {
      JEX_TRY(write_stroke(ctx, tables::owner::kPathOverride, owner_id, 0, *path.stroke));
    }
  }
  return {};
}

}  // namespace

Status write_linear_element(Context& ctx, const JexLinearElementBase& linear, bool wipeout_below,
                            bool elbowed) {
  const std::string& id = linear.base.id;
  JEX_TRY(insert(ctx, tables::linears(), linear,
                 {std::int64_t{wipeout_below ? 1 : 0}, std::int64_t{elbowed ? 1 : 0}}));
  JEX_TRY(write_points(ctx, tables::linear_points(), id, linear.points));
  JEX_TRY(write_lines(ctx, id, linear.lines));
  return write_path_overrides(ctx, id, linear.path_overrides);
}

Status write_freedraw_element(Context& ctx, const JexFreeDrawElement& e) {
  JEX_TRY(insert(ctx, tables::freedraws(), e));
  return write_points(ctx, tables::freedraw_points(), e.base.id, e.points);
}

}  // namespace jex::writer
