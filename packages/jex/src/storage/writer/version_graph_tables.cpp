// The version graph: the singleton graph row, one migration row per chain that carries one
// (its key, handed out by the database, becomes the chain's migration_id), the chains, and
// the checkpoints and deltas with their payloads cut into chunk rows.
//
// Each version is put into the first chain of its schema version (the empty text when there
// is none; opening the document repairs that). The checks that opening and reading run on
// these tables are applied before the write commits (see open_check.cpp).

#include <unordered_map>
#include <unordered_set>

#include "storage/chunks/chunks.h"
#include "storage/chunks/payloads.h"
#include "storage/writer/messages.h"
#include "storage/writer/writer.h"
#include "storage/writer/writer_steps.h"
#include "support/try.h"
#include "tables/version_tables.h"

namespace jex::writer {

namespace {

// The id of the first chain with this schema version, or the empty text.
std::string_view chain_for(const std::vector<VersionChain>& chains, std::int32_t schema_version) {
  for (const VersionChain& chain : chains)
    if (chain.schema_version == schema_version) return chain.id;
  return {};
}

Status store_payload(Context& ctx, const ChunkTable& table, const std::string& id,
                     const Bytes& payload) {
  auto written = write_chunks(ctx.db, table, id, payload, ctx.chunk_size);
  JEX_TRY(written);
  return {};
}

// The rows of these tables replace each other by key; a repeated key would silently drop a
// version, so the model is refused instead.
Status check_unique_keys(const VersionGraph& graph) {
  std::unordered_set<std::string_view> chain_ids;
  std::unordered_map<std::int64_t, std::unordered_map<std::int32_t, std::string_view>> starts;
  for (const VersionChain& c : graph.chains) {
    if (!chain_ids.insert(c.id).second) {
      return std::unexpected(messages::listed_twice("version chain", c.id));
    }
    auto [it, fresh] = starts[c.start_version].try_emplace(c.schema_version, c.id);
    if (!fresh) {
      return std::unexpected(
          messages::chains_share_start(it->second, c.id, c.schema_version, c.start_version));
    }
  }
  auto check_versions = [](std::string_view what, const auto& versions) -> Status {
    std::unordered_set<std::string_view> ids;
    std::unordered_map<std::int64_t, std::string_view> numbers;
    for (const auto& v : versions) {
      if (!ids.insert(v.base.id).second) {
        return std::unexpected(messages::listed_twice(what, v.base.id));
      }
      auto [it, fresh] = numbers.try_emplace(v.version_number, v.base.id);
      if (!fresh) {
        return std::unexpected(
            messages::versions_share_number(what, it->second, v.base.id, v.version_number));
      }
    }
    return {};
  };
  JEX_TRY(check_versions("checkpoint", graph.checkpoints));
  return check_versions("delta", graph.deltas);
}

Status write_chains(Context& ctx, const std::vector<VersionChain>& chains) {
  for (const VersionChain& chain : chains) {
    std::optional<std::int64_t> migration_id;
    if (const auto& m = chain.migration) {
      JEX_TRY_ASSIGN(migration_id, insert_returning(ctx, tables::schema_migrations(), *m));
    }
    JEX_TRY(insert(ctx, tables::version_chains(), chain, {migration_id}));
  }
  return {};
}

Status write_checkpoints(Context& ctx, const VersionGraph& graph) {
  for (const Checkpoint& c : graph.checkpoints) {
    const VersionBase& b = c.base;
    JEX_TRY(insert(ctx, tables::checkpoints(), c, {chain_for(graph.chains, c.schema_version)}));
    JEX_TRY(store_payload(ctx, CHECKPOINT_CHUNKS, b.id, c.data));
  }
  return {};
}

Status write_deltas(Context& ctx, const VersionGraph& graph) {
  std::unordered_map<std::string_view, std::int64_t> per_base;
  for (const Delta& d : graph.deltas) {
    const VersionBase& b = d.base;
    const std::int64_t sequence = ++per_base[d.base_checkpoint_id];
    JEX_TRY(
        insert(ctx, tables::deltas(), d, {chain_for(graph.chains, d.schema_version), sequence}));
    JEX_TRY(store_payload(ctx, DELTA_CHUNKS, b.id, d.payload));
  }
  return {};
}

}  // namespace

Status write_version_graph(Context& ctx, const std::optional<VersionGraph>& graph) {
  if (!graph) return {};
  const VersionGraph& g = *graph;
  JEX_TRY(check_unique_keys(g));
  JEX_TRY(insert(ctx, tables::version_graph(), g, {1}));
  JEX_TRY(write_chains(ctx, g.chains));
  JEX_TRY(write_checkpoints(ctx, g));
  return write_deltas(ctx, g);
}

}  // namespace jex::writer
