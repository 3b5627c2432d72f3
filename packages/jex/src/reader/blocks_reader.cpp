// Blocks, block instances and block collections. The top-level rows are strict; the
// per-item extras (metadata, overrides, collection entries) come out empty when they cannot
// be read, and the failure is dropped.
#include "reader/parts.h"
#include "tables/owner_types.h"
#include "tables/structure_tables.h"

namespace jex::reader {

namespace {

using tables::MetadataRow;

Result<std::optional<MetadataRow>> read_block_metadata(ReadContext& ctx,
                                                       std::string_view owner_type,
                                                       std::string_view owner_id) {
  using Out = std::optional<MetadataRow>;
  static const std::string sql =
      tables::block_metadata().select("WHERE owner_type = ?1 AND owner_id = ?2");
  JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
  JEX_TRY(bind_checked(q, 1, owner_type));
  JEX_TRY(bind_checked(q, 2, owner_id));
  JEX_TRY_ASSIGN(bool has_row, step(q));
  if (!has_row) return Out{};
  Row r = q.row();
  MetadataRow m;
  JEX_TRY(tables::block_metadata().read(r, m));
  return Out(std::move(m));
}

// Metadata and thumbnail of an owner; a missing row or any failure leaves both absent.
template <class Owner>
void attach_metadata(ReadContext& ctx, std::string_view owner_type, Owner& owner) {
  auto m = read_block_metadata(ctx, owner_type, owner.id);
  if (m && *m) {
    owner.metadata = std::move((*m)->metadata);
    owner.thumbnail = std::move((*m)->thumbnail);
  }
}

// Every row of a top-level table by its declaration; `finish` reads what the declaration
// leaves to hand.
template <class R, class F>
Result<std::vector<R>> read_top_level(ReadContext& ctx, const tables::Table<R>& table, F&& finish) {
  const std::string sql = table.select("");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  return collect<R>(q, [&](const Row& r) -> Result<R> {
    R out;
    JEX_TRY(table.read(r, out));
    JEX_TRY(finish(r, out));
    return out;
  });
}

constexpr auto nothing_more = [](const Row&, auto&) -> Result<void> { return {}; };

// The duplication array, present when its row count is; the rest have substitutes.
Result<void> instance_duplication(const Row& r, JexBlockInstance& inst) {
  static const int rows_col = tables::block_instances().index_of("dup_rows");
  JEX_TRY_ASSIGN(auto rows, r.opt_i32(rows_col));
  if (rows) {
    inst.duplication_array = JexBlockDuplicationArray{
        *rows, or_default(r.i32(rows_col + 1), std::int32_t{1}),
        or_default(r.real(rows_col + 2), 0.0), or_default(r.real(rows_col + 3), 0.0)};
  }
  return {};
}

// Every (key, value) row of the instance, or none when there are none or one fails.
std::optional<std::vector<StringValueEntry>> read_overrides(ReadContext& ctx,
                                                            std::string_view instance_id) {
  static const std::string sql = tables::instance_overrides().select("WHERE instance_id = ?1");
  auto q = ctx.cached(sql);
  if (!q || !q->bind_text(1, instance_id)) return std::nullopt;
  auto rows = collect<StringValueEntry>(*q, [](const Row& r) -> Result<StringValueEntry> {
    StringValueEntry e;
    JEX_TRY(tables::instance_overrides().read(r, e));
    return e;
  });
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(*rows);
}

// The collection's entries, or an empty list when one fails.
std::vector<BlockCollectionEntry> read_entries(ReadContext& ctx, std::string_view collection_id) {
  static const std::string sql = tables::collection_entries().select("WHERE collection_id = ?1");
  auto q = ctx.cached(sql);
  if (!q || !q->bind_text(1, collection_id)) return {};
  auto rows = collect<BlockCollectionEntry>(*q, [](const Row& r) -> Result<BlockCollectionEntry> {
    BlockCollectionEntry e;
    JEX_TRY(tables::collection_entries().read(r, e));
    return e;
  });
  return rows ? std::move(*rows) : std::vector<BlockCollectionEntry>{};
}

}  // namespace

Result<BlockLists> read_blocks(ReadContext& ctx) {
  BlockLists out;
  JEX_TRY_ASSIGN(out.blocks, read_top_level(ctx, tables::blocks(), nothing_more));
  for (auto& b : out.blocks) attach_metadata(ctx, tables::owner::kBlock, b);

  JEX_TRY_ASSIGN(out.instances,
                 read_top_level(ctx, tables::block_instances(), instance_duplication));
  for (auto& inst : out.instances) inst.element_overrides = read_overrides(ctx, inst.id);

  JEX_TRY_ASSIGN(out.collections, read_top_level(ctx, tables::block_collections(), nothing_more));
  for (auto& c : out.collections) {
    attach_metadata(ctx, tables::owner::kCollection, c);
    c.children = read_entries(ctx, c.id);
  }
  return out;
}

}  // namespace jex::reader
