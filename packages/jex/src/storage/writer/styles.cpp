// Fills, strokes, custom hatch-pattern lines and 3D viewer states for any owner. The rows
// name their owner by an owner type and an owner id (see tables/owner_types.h).
//
// Number lists are packed into BLOBs (jex/storage/blob_codec.h). An empty stroke dash or
// sides list is a zero-length BLOB, while an empty hatch-line dash pattern is NULL: readers
// tell "no dash" from "an empty dash" only for strokes.
#include <variant>

#include "sqlite/blob_codec.h"
#include "storage/writer/writer.h"
#include "storage/writer/writer_steps.h"
#include "tables/owner_types.h"
#include "tables/style_tables.h"

namespace jex::writer {

namespace {

constexpr std::string_view kLastRowid = "SELECT last_insert_rowid()";

// Writes the lines of the content's custom hatch pattern, owned by the row just inserted.
Status write_custom_pattern_lines(Context& ctx, std::string_view line_owner_type,
                                  const ElementContentBase& content) {
  if (!content.hatch || !content.hatch->custom_pattern) return {};
  // Ask right after the insert: the key is only known to the connection until the next one.
  JEX_TRY_ASSIGN(const std::int64_t key, query_int(ctx, kLastRowid));
  return write_hatch_pattern_lines(ctx, line_owner_type, key, content.hatch->custom_pattern->lines);
}

}  // namespace

Status write_background(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                        std::int64_t sort_order, const ElementBackground& background) {
  JEX_TRY(insert(ctx, tables::backgrounds(), background, {owner_type, owner_id, sort_order}));
  return write_custom_pattern_lines(ctx, tables::owner::kBackground, background.content);
}

Status write_stroke(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                    std::int64_t sort_order, const ElementStroke& stroke) {
  JEX_TRY(insert(ctx, tables::strokes(), stroke, {owner_type, owner_id, sort_order}));
  return write_custom_pattern_lines(ctx, tables::owner::kStroke, stroke.content);
}

Status write_hatch_pattern_lines(Context& ctx, std::string_view owner_type, std::int64_t owner_key,
                                 const std::vector<HatchPatternLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    JEX_TRY(insert(ctx, tables::hatch_pattern_lines(), lines[i], {owner_type, owner_key, i}));
  }
  return {};
}

Status write_viewer_state(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                          const Viewer3DState& state) {
  return insert(ctx, tables::viewer_states(), state, {owner_type, owner_id});
}

}  // namespace jex::writer
