// Layers, regions and the stack properties that layers, groups and regions share. The
// container rows are read to the end before the per-container statements run.
#include "reader/parts.h"

namespace jex::reader {

namespace {

struct IdCode {
  std::string id;
  std::int32_t code = 0;
};

Result<IdCode> id_code_from_row(const Row& r) {
  IdCode out;
  JEX_TRY_ASSIGN(out.id, r.text(0));
  JEX_TRY_ASSIGN(out.code, r.i32(1));
  return out;
}

Result<std::vector<IdCode>> read_id_codes(ReadContext& ctx, std::string_view sql) {
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), sql));
  Query q(ctx.db(), stmt.get());
  return collect<IdCode>(q, id_code_from_row);
}

ElementContentBase default_content() {
  ElementContentBase c;
  c.visible = true;
  c.opacity = 1.0;
  return c;
}

}  // namespace

Result<JexStackBase> read_stack_properties(ReadContext& ctx, std::string_view id) {
  JEX_TRY_ASSIGN(Query q,
                 ctx.cached("SELECT label, description, is_collapsed, is_plot, is_visible, "
                            "locked, opacity FROM stack_properties WHERE id = ?1"));
  JEX_TRY(q.bind_text(1, id));
  return first_row<JexStackBase>(q, [](const Row& r) -> Result<JexStackBase> {
    JexStackBase s;
    JEX_TRY_ASSIGN(s.label, r.text(0));
    JEX_TRY_ASSIGN(s.description, r.opt_text(1));
    JEX_TRY_ASSIGN(s.is_collapsed, r.flag32(2));
    JEX_TRY_ASSIGN(s.is_plot, r.flag32(3));
    JEX_TRY_ASSIGN(s.is_visible, r.flag32(4));
    JEX_TRY_ASSIGN(s.locked, r.flag32(5));
    JEX_TRY_ASSIGN(s.opacity, r.real(6));
    return s;
  });
}

Result<std::vector<JexLayer>> read_layers(ReadContext& ctx) {
  JEX_TRY_ASSIGN(auto rows, read_id_codes(ctx, "SELECT id, readonly FROM layers"));
  std::vector<JexLayer> layers;
  layers.reserve(rows.size());
  for (auto& row : rows) {
    JexLayer layer;
    JEX_TRY_ASSIGN(layer.base, read_stack_properties(ctx, row.id));
    JEX_TRY_ASSIGN(auto strokes, read_strokes(ctx, "layer", row.id));
    JEX_TRY_ASSIGN(auto backgrounds, read_backgrounds(ctx, "layer", row.id));
    if (!strokes.empty() || !backgrounds.empty()) {
      JexLayerOverrides o;
      if (!strokes.empty()) {
        o.stroke = std::move(strokes.front());
      } else {
        o.stroke.content = default_content();
        o.stroke.width = 1.0;
      }
      o.background = !backgrounds.empty() ? std::move(backgrounds.front())
                                          : ElementBackground{default_content()};
      layer.overrides = std::move(o);
    }
    layer.id = std::move(row.id);
    layer.readonly = row.code != 0;
    layers.push_back(std::move(layer));
  }
  return layers;
}

Result<std::vector<JexRegion>> read_regions(ReadContext& ctx) {
  JEX_TRY_ASSIGN(auto rows, read_id_codes(ctx, "SELECT id, boolean_operation FROM regions"));
  std::vector<JexRegion> regions;
  regions.reserve(rows.size());
  for (auto& row : rows) {
    JexRegion region;
    JEX_TRY_ASSIGN(region.base, read_stack_properties(ctx, row.id));
    region.id = std::move(row.id);
    region.boolean_operation = codes::boolean_operation(row.code);
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace jex::reader
