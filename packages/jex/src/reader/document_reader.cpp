// The reader's driver: the fixed sequence of reads that fills the document root, and the
// parts of the root it reads itself (document row, editor states, dictionary, groups).
#include "reader/document_reader.h"

#include "reader/parts.h"
#include "reader/version_graph.h"
#include "sqlite/exec.h"

namespace jex {

namespace reader {

Result<bool> table_exists(ReadContext& ctx, std::string_view name) {
  // The storage engine's probe: "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type =
  // 'table' AND name = ?1)".
  auto exists = jex::table_exists(ctx.db(), name);
  if (!exists) return std::unexpected(JexError::sqlite(std::move(exists.error())));
  return *exists;
}

namespace {

Result<void> read_document_row(ReadContext& ctx, ExportedDataState& doc) {
  JEX_TRY_ASSIGN(Stmt stmt,
                 prepare(ctx.db(),
                         "SELECT id, version, source, data_type, thumbnail FROM jex_document "
                         "LIMIT 1"));
  Query q(ctx.db(), stmt.get());
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return {};
  Row r = q.row();
  JEX_TRY_ASSIGN(std::string id, r.text(0));
  if (!id.empty()) doc.id = std::move(id);
  JEX_TRY_ASSIGN(doc.version, r.text(1));
  JEX_TRY_ASSIGN(doc.source, r.text(2));
  JEX_TRY_ASSIGN(doc.type, r.text(3));
  JEX_TRY_ASSIGN(doc.thumbnail, r.opt_bytes(4));
  return {};
}

Result<std::optional<JexGlobalState>> read_global_state(ReadContext& ctx) {
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(),
                                    "SELECT view_background_color, lock_background_color FROM "
                                    "jex_global_state WHERE id = 1"));
  Query q(ctx.db(), stmt.get());
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return std::optional<JexGlobalState>{};
  JexGlobalState g;
  JEX_TRY_ASSIGN(g.view_background_color, q.row().text(0));
  JEX_TRY_ASSIGN(g.lock_background_color, q.row().flag64(1));
  return std::optional<JexGlobalState>(std::move(g));
}

// The editor's current-item head from its three columns starting at `b`. Unlike the head of
// a point binding, the block id and size are strict here; only a NULL size has a default.
Result<std::optional<JexHead>> local_state_head(const Row& r, int b) {
  JEX_TRY_ASSIGN(auto type, r.opt_i32(b));
  if (!type) return std::optional<JexHead>{};
  JexHead h;
  h.type = codes::line_head(*type);
  JEX_TRY_ASSIGN(h.block_id, r.opt_text(b + 1));
  JEX_TRY_ASSIGN(auto size, r.opt_real(b + 2));
  h.size = size.value_or(1.0);
  return std::optional<JexHead>(std::move(h));
}

Result<std::optional<JexLocalState>> read_local_state(ReadContext& ctx) {
  using Out = std::optional<JexLocalState>;
  JEX_TRY_ASSIGN(
      Stmt stmt,
      prepare(ctx.db(),
              "SELECT scroll_x, scroll_y, zoom, is_binding_enabled, current_item_opacity, "
              "current_item_font_family, current_item_font_size, current_item_text_align, "
              "current_item_roundness, start_head_type, start_head_block_id, "
              "start_head_size, end_head_type, end_head_block_id, end_head_size, pen_mode, "
              "view_mode_enabled, objects_snap_mode_enabled, grid_mode_enabled, "
              "outline_mode_enabled, manual_save_mode, decimal_places FROM jex_local_state "
              "WHERE id = 1"));
  JexLocalState s;
  {
    Query q(ctx.db(), stmt.get());
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return Out{};
    Row r = q.row();
    JEX_TRY_ASSIGN(s.scroll_x, r.real(0));
    JEX_TRY_ASSIGN(s.scroll_y, r.real(1));
    JEX_TRY_ASSIGN(s.zoom, r.real(2));
    JEX_TRY_ASSIGN(s.is_binding_enabled, r.flag32(3));
    JEX_TRY_ASSIGN(s.current_item_opacity, r.f32(4));
    JEX_TRY_ASSIGN(s.current_item_font_family, r.text(5));
    JEX_TRY_ASSIGN(s.current_item_font_size, r.real(6));
    JEX_TRY_ASSIGN(std::int32_t align, r.i32(7));
    s.current_item_text_align = codes::three_code(align);
    JEX_TRY_ASSIGN(s.current_item_roundness, r.real(8));
    JEX_TRY_ASSIGN(s.current_item_start_line_head, local_state_head(r, 9));
    JEX_TRY_ASSIGN(s.current_item_end_line_head, local_state_head(r, 12));
    JEX_TRY_ASSIGN(s.pen_mode, r.flag32(15));
    JEX_TRY_ASSIGN(s.view_mode_enabled, r.flag32(16));
    JEX_TRY_ASSIGN(s.objects_snap_mode_enabled, r.flag32(17));
    JEX_TRY_ASSIGN(s.grid_mode_enabled, r.flag32(18));
    JEX_TRY_ASSIGN(s.outline_mode_enabled, r.flag32(19));
    JEX_TRY_ASSIGN(s.manual_save_mode, r.flag32(20));
    JEX_TRY_ASSIGN(s.decimal_places, r.i32(21));
  }
  JEX_TRY_ASSIGN(auto strokes, read_strokes(ctx, "local_state", "1"));
  JEX_TRY_ASSIGN(auto backgrounds, read_backgrounds(ctx, "local_state", "1"));
  if (!strokes.empty()) s.current_item_stroke = std::move(strokes.front());
  if (!backgrounds.empty()) s.current_item_background = std::move(backgrounds.front());
  return Out(std::move(s));
}

Result<std::optional<TextMap<std::string>>> read_dictionary(ReadContext& ctx) {
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), "SELECT key, value FROM document_dictionary"));
  Query q(ctx.db(), stmt.get());
  TextMap<std::string> map;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    JEX_TRY_ASSIGN(std::string key, r.text(0));
    JEX_TRY_ASSIGN(std::string value, r.text(1));
    map.set(std::move(key), std::move(value));
    return {};
  }));
  if (map.empty()) return std::optional<TextMap<std::string>>{};
  return std::optional<TextMap<std::string>>(std::move(map));
}

Result<std::vector<JexGroup>> read_groups(ReadContext& ctx) {
  std::vector<std::string> ids;
  {
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), "SELECT id FROM groups"));
    Query q(ctx.db(), stmt.get());
    JEX_TRY_ASSIGN(ids, collect<std::string>(q, [](const Row& r) { return r.text(0); }));
  }
  std::vector<JexGroup> groups;
  groups.reserve(ids.size());
  for (auto& id : ids) {
    JEX_TRY_ASSIGN(JexStackBase base, read_stack_properties(ctx, id));
    groups.push_back(JexGroup{std::move(id), std::move(base)});
  }
  return groups;
}

Result<ExportedDataState> read_all(ReadContext& ctx) {
  ExportedDataState doc;
  JEX_TRY(read_document_row(ctx, doc));
  JEX_TRY_ASSIGN(bool has_charter, table_exists(ctx, "jex_charter"));
  if (has_charter) {
    JEX_TRY_ASSIGN(doc.charter, read_charter(ctx));
  }
  JEX_TRY_ASSIGN(bool has_issues, table_exists(ctx, "jex_issues"));
  if (has_issues) {
    JEX_TRY_ASSIGN(doc.issues, read_issues(ctx));
  }
  JEX_TRY_ASSIGN(doc.global_state, read_global_state(ctx));
  JEX_TRY_ASSIGN(doc.local_state, read_local_state(ctx));
  JEX_TRY_ASSIGN(doc.dictionary, read_dictionary(ctx));
  JEX_TRY_ASSIGN(doc.layers, read_layers(ctx));
  JEX_TRY_ASSIGN(doc.groups, read_groups(ctx));
  JEX_TRY_ASSIGN(doc.regions, read_regions(ctx));
  JEX_TRY_ASSIGN(BlockLists blocks, read_blocks(ctx));
  doc.blocks = std::move(blocks.blocks);
  doc.block_instances = std::move(blocks.instances);
  doc.block_collections = std::move(blocks.collections);
  JEX_TRY_ASSIGN(doc.elements, read_elements(ctx));
  auto graph = read_version_graph(ctx.db());
  if (!graph) return std::unexpected(JexError::db(std::move(graph.error())));
  doc.version_graph = std::move(*graph);
  return doc;
}

}  // namespace
}  // namespace reader

Result<ExportedDataState> read_document(sqlite3* db) {
  // The context owns the cached statements; they are finalised when the read ends.
  reader::ReadContext ctx(db);
  return reader::read_all(ctx);
}

}  // namespace jex
