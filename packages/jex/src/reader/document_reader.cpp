// The reader's driver: the fixed sequence of reads that fills the document root, and the
// parts of the root it reads itself (document row, editor states, dictionary, groups).
#include "reader/document_reader.h"

#include "reader/parts.h"
#include "reader/version_graph.h"
#include "sqlite/exec.h"
#include "support/try.h"
#include "tables/owner_types.h"
#include "tables/structure_tables.h"

namespace jex {

namespace reader {

Result<bool> table_exists(ReadContext& ctx, std::string_view name) {
  // The storage engine's probe: "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type =
  // 'table' AND name = ?1)", once per read and table.
  return ctx.probe("table " + std::string(name), [&]() -> Result<bool> {
    // The qualifier is needed: an unqualified call would find this function, which takes a
    // ReadContext, and not the helper that takes a connection.
    auto exists = jex::table_exists(ctx.db(), name);
    JEX_TRY(exists);
    return *exists;
  });
}

// A table name cannot be a bound parameter, so it becomes part of the SQL text and the statement
// is prepared anew on each call. The main prefix keeps a temporary table of the same name from
// being counted.
Result<std::size_t> row_count(ReadContext& ctx, std::string_view name) {
  JEX_TRY_ASSIGN(Statement q,
                 prepare(ctx.db(), "SELECT count(*) FROM main.\"" + std::string(name) + "\""));
  JEX_TRY_ASSIGN(std::int64_t n, first_row<std::int64_t>(q, [](const Row& r) { return r.i64(0); }));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

namespace {

// A database without a document row is not an error: the root then stays as it was constructed and
// the remaining reads go on.
Result<void> read_document_row(ReadContext& ctx, ExportedDataState& doc) {
  const auto& table = tables::document_row();
  static const std::string sql = table.select("LIMIT 1");
  static const int id_col = table.index_of("id");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  JEX_TRY_ASSIGN(bool has_row, step(q));
  if (!has_row) return {};
  Row r = q.row();
  // The empty id is the root without one.
  JEX_TRY_ASSIGN(std::string id, r.text(id_col));
  if (!id.empty()) doc.id = std::move(id);
  return table.read(r, doc);
}

// The state is the single row with id 1; without it the result is an engaged Result holding an
// empty optional, so absence is distinct from failure.
Result<std::optional<JexGlobalState>> read_global_state(ReadContext& ctx) {
  static const std::string sql = tables::global_state().select("WHERE id = 1");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  JEX_TRY_ASSIGN(bool has_row, step(q));
  if (!has_row) return std::optional<JexGlobalState>{};
  JexGlobalState g;
  JEX_TRY(tables::global_state().read(q.row(), g));
  return std::optional<JexGlobalState>(std::move(g));
}

// The editor's current-item head from its three columns starting at `b`. Unlike the head of
// a point binding, the block id and size are strict here; only a NULL size has a default.
Result<std::optional<JexHead>> local_state_head(const Row& r, int b) {
  // The type column decides whether there is a head at all. When it is NULL the block id and size
  // are not looked at, so bad values there cannot fail the read.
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
  const auto& table = tables::local_state();
  static const std::string sql = table.select("WHERE id = 1");
  static const int start_head = table.index_of("start_head_type");
  static const int end_head = table.index_of("end_head_type");
  // Declared outside the block so that it outlives the statement, which is finalised at the
  // closing brace.
  JexLocalState s;
  {
    // Finished before the style reads below run.
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
    JEX_TRY_ASSIGN(bool has_row, step(q));
    if (!has_row) return Out{};
    Row r = q.row();
    JEX_TRY(table.read(r, s));
    JEX_TRY_ASSIGN(s.current_item_start_line_head, local_state_head(r, start_head));
    JEX_TRY_ASSIGN(s.current_item_end_line_head, local_state_head(r, end_head));
  }
  // Reached only when the state row exists; style rows without one are not read. Both lists are
  // fetched before either is used, and just the first entry of each goes into the state.
  JEX_TRY_ASSIGN(auto strokes,
                 read_strokes(ctx, tables::owner::kLocalState, tables::owner::kLocalStateId));
  JEX_TRY_ASSIGN(auto backgrounds,
                 read_backgrounds(ctx, tables::owner::kLocalState, tables::owner::kLocalStateId));
  if (!strokes.empty()) s.current_item_stroke = std::move(strokes.front());
  if (!backgrounds.empty()) s.current_item_background = std::move(backgrounds.front());
  return Out(std::move(s));
}

Result<std::optional<TextMap<std::string>>> read_dictionary(ReadContext& ctx) {
  static const std::string sql = tables::dictionary().select("");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  TextMap<std::string> map;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    tables::DictionaryEntry entry;
    JEX_TRY(tables::dictionary().read(r, entry));
    map.set(std::move(entry.first), std::move(entry.second));
    return {};
  }));
  // A table without rows gives an absent dictionary, not an empty map, so callers cannot tell it
  // from one that was never filled.
  if (map.empty()) return std::optional<TextMap<std::string>>{};
  return std::optional<TextMap<std::string>>(std::move(map));
}

Result<std::vector<JexGroup>> read_groups(ReadContext& ctx) {
  std::vector<std::string> ids;
  {
    static const std::string groups_sql = tables::groups().select("");
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), groups_sql));
    // The group row supplies nothing but its id, taken by position: the id has to remain the first
    // column of the table's declaration.
    JEX_TRY_ASSIGN(ids, collect<std::string>(q, [](const Row& r) { return r.text(0); }));
  }
  std::vector<JexGroup> groups;
  groups.reserve(ids.size());
  for (auto& id : ids) {
    // The properties are looked up through a view of the id, so this must come before the id is
    // moved into the group on the next line.
    JEX_TRY_ASSIGN(JexStackBase base, read_stack_properties(ctx, id));
    groups.push_back(JexGroup{std::move(id), std::move(base)});
  }
  return groups;
}

// Each step returns at once on failure, so the order of the steps decides which error the caller
// sees when several tables are bad. Reordering them changes that result even though the finished
// document would be the same.
Result<ExportedDataState> read_all(ReadContext& ctx) {
  ExportedDataState doc;
  JEX_TRY(read_document_row(ctx, doc));
  JEX_TRY_ASSIGN(bool has_charter, table_exists(ctx, "jex_charter"));
  // A database without this table leaves the charter as constructed; the issues below follow the
  // same rule. The other tables are read without such a probe here.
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
  // The version graph is read from the bare connection, not the context, and its error is wrapped
  // here as a db error to fit the common error type.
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

Result<ExportedDataState> read_document(sqlite3* db, const SecondConnection& second) {
  reader::ReadContext ctx(db);
  // The second connection is offered to the context only when there is a way to open it; otherwise
  // this overload does exactly what the one above does. The context keeps a pointer, so `second`
  // has to live until read_all returns, which the caller's reference ensures.
  if (second.open) ctx.allow_second(&second);
  return reader::read_all(ctx);
}

}  // namespace jex
