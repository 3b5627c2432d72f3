// Blocks, block instances and block collections. The top-level rows are strict; the
// per-item extras (metadata, overrides, collection entries) come out empty when they cannot
// be read, and the failure is dropped.
#include "reader/parts.h"

namespace jex::reader {

namespace {

struct MetadataRow {
  JexBlockMetadata metadata;
  std::optional<Bytes> thumbnail;
};

Result<std::optional<MetadataRow>> read_block_metadata(ReadContext& ctx,
                                                       std::string_view owner_type,
                                                       std::string_view owner_id) {
  using Out = std::optional<MetadataRow>;
  JEX_TRY_ASSIGN(Query q,
                 ctx.cached("SELECT source, usage_count, created_at, updated_at, "
                            "localization, thumbnail FROM block_metadata WHERE owner_type = "
                            "?1 AND owner_id = ?2"));
  JEX_TRY(q.bind_text(1, owner_type));
  JEX_TRY(q.bind_text(2, owner_id));
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return Out{};
  Row r = q.row();
  MetadataRow m;
  JEX_TRY_ASSIGN(m.metadata.source, r.opt_text(0));
  JEX_TRY_ASSIGN(m.metadata.usage_count, r.i32(1));
  JEX_TRY_ASSIGN(m.metadata.created_at, r.i64(2));
  JEX_TRY_ASSIGN(m.metadata.updated_at, r.i64(3));
  JEX_TRY_ASSIGN(m.metadata.localization, r.opt_json_text(4));
  JEX_TRY_ASSIGN(m.thumbnail, r.opt_bytes(5));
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

template <class T, class F>
Result<std::vector<T>> read_top_level(ReadContext& ctx, std::string_view sql, F&& map) {
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), sql));
  Query q(ctx.db(), stmt.get());
  return collect<T>(q, map);
}

Result<JexBlockInstance> instance_from_row(const Row& r) {
  JexBlockInstance inst;
  JEX_TRY_ASSIGN(inst.id, r.text(0));
  JEX_TRY_ASSIGN(inst.block_id, r.text(1));
  JEX_TRY_ASSIGN(inst.version, r.i32(2));
  JEX_TRY_ASSIGN(auto rows, r.opt_i32(3));
  if (rows) {
    inst.duplication_array =
        JexBlockDuplicationArray{*rows, or_default(r.i32(4), std::int32_t{1}),
                                 or_default(r.real(5), 0.0), or_default(r.real(6), 0.0)};
  }
  return inst;
}

// Every (key, value) row of the instance, or none when there are none or one fails.
std::optional<std::vector<StringValueEntry>> read_overrides(ReadContext& ctx,
                                                            std::string_view instance_id) {
  auto q = ctx.cached("SELECT key, value FROM block_instance_overrides WHERE instance_id = ?1");
  if (!q || !q->bind_text(1, instance_id)) return std::nullopt;
  auto rows = collect<StringValueEntry>(*q, [](const Row& r) -> Result<StringValueEntry> {
    StringValueEntry e;
    JEX_TRY_ASSIGN(e.key, r.text(0));
    JEX_TRY_ASSIGN(e.value, r.text(1));
    return e;
  });
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(*rows);
}

// The collection's entries, or an empty list when one fails.
std::vector<BlockCollectionEntry> read_entries(ReadContext& ctx, std::string_view collection_id) {
  auto q = ctx.cached(
      "SELECT child_id, is_collection FROM block_collection_entries WHERE collection_id = ?1");
  if (!q || !q->bind_text(1, collection_id)) return {};
  auto rows = collect<BlockCollectionEntry>(*q, [](const Row& r) -> Result<BlockCollectionEntry> {
    BlockCollectionEntry e;
    JEX_TRY_ASSIGN(e.id, r.text(0));
    JEX_TRY_ASSIGN(e.is_collection, r.flag32(1));
    return e;
  });
  return rows ? std::move(*rows) : std::vector<BlockCollectionEntry>{};
}

}  // namespace

Result<BlockLists> read_blocks(ReadContext& ctx) {
  BlockLists out;
  JEX_TRY_ASSIGN(out.blocks,
                 read_top_level<JexBlock>(ctx, "SELECT id, label, description, version FROM blocks",
                                          [](const Row& r) -> Result<JexBlock> {
                                            JexBlock b;
                                            JEX_TRY_ASSIGN(b.id, r.text(0));
                                            JEX_TRY_ASSIGN(b.label, r.text(1));
                                            JEX_TRY_ASSIGN(b.description, r.opt_text(2));
                                            JEX_TRY_ASSIGN(b.version, r.i32(3));
                                            return b;
                                          }));
  for (auto& b : out.blocks) attach_metadata(ctx, "block", b);

  JEX_TRY_ASSIGN(out.instances, read_top_level<JexBlockInstance>(
                                    ctx,
                                    "SELECT id, block_id, version, dup_rows, dup_cols, "
                                    "dup_row_spacing, dup_col_spacing FROM block_instances",
                                    instance_from_row));
  for (auto& inst : out.instances) inst.element_overrides = read_overrides(ctx, inst.id);

  JEX_TRY_ASSIGN(out.collections,
                 read_top_level<JexBlockCollection>(ctx, "SELECT id, label FROM block_collections",
                                                    [](const Row& r) -> Result<JexBlockCollection> {
                                                      JexBlockCollection c;
                                                      JEX_TRY_ASSIGN(c.id, r.text(0));
                                                      JEX_TRY_ASSIGN(c.label, r.text(1));
                                                      return c;
                                                    }));
  for (auto& c : out.collections) {
    attach_metadata(ctx, "collection", c);
    c.children = read_entries(ctx, c.id);
  }
  return out;
}

}  // namespace jex::reader
