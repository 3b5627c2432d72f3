// Layers, regions and the stack properties that layers, groups and regions share. The
// container rows are read to the end before the per-container statements run.
#include "reader/parts.h"
#include "tables/owner_types.h"
#include "tables/structure_tables.h"

namespace jex::reader {

namespace {

// Every row of a container table, read to the end before the per-container statements run.
template <class R>
Result<std::vector<R>> read_containers(ReadContext& ctx, const tables::Table<R>& table) {
  // This static exists once per R, not once per table, so a row type must stay tied to a single
  // table; layers and regions each bring their own type.
  static const std::string sql = table.select("");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  return collect<R>(q, [&](const Row& r) -> Result<R> {
    R out;
    JEX_TRY(table.read(r, out));
    return out;
  });
}

// Stands in for the content of a missing stroke or background row in read_layers.
ElementContentBase default_content() {
  ElementContentBase c;
  c.visible = true;
  c.opacity = 1.0;
  return c;
}

}  // namespace

// Runs once per container, here and for the groups, hence the cached statement instead of a fresh
// prepare.
Result<JexStackBase> read_stack_properties(ReadContext& ctx, std::string_view id) {
  static const std::string sql = tables::stack_properties().select("WHERE id = ?1");
  JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
  JEX_TRY(bind_checked(q, 1, id));
  return first_row<JexStackBase>(q, [](const Row& r) -> Result<JexStackBase> {
    JexStackBase s;
    JEX_TRY(tables::stack_properties().read(r, s));
    return s;
  });
}

Result<std::vector<JexLayer>> read_layers(ReadContext& ctx) {
  JEX_TRY_ASSIGN(auto layers, read_containers(ctx, tables::layers()));
  for (auto& layer : layers) {
    JEX_TRY_ASSIGN(layer.base, read_stack_properties(ctx, layer.id));
    JEX_TRY_ASSIGN(auto strokes, read_strokes(ctx, tables::owner::kLayer, layer.id));
    JEX_TRY_ASSIGN(auto backgrounds, read_backgrounds(ctx, tables::owner::kLayer, layer.id));
    // One style row of either sort is enough to create the overrides, and the missing half is
    // filled in. A layer with a background but no stroke row gets a visible stroke of opacity 1.0
    // and width 1.0; a layer with neither keeps its overrides unset. Further rows after the first
    // are ignored.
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
  }
  return layers;
}

Result<std::vector<JexRegion>> read_regions(ReadContext& ctx) {
  JEX_TRY_ASSIGN(auto regions, read_containers(ctx, tables::regions()));
  for (auto& region : regions) {
    JEX_TRY_ASSIGN(region.base, read_stack_properties(ctx, region.id));
  }
  return regions;
}

}  // namespace jex::reader
