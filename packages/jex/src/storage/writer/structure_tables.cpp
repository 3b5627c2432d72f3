// Layers, groups and regions (their shared display properties in stack_properties), blocks,
// block instances with their overrides, and block collections with their entries; blocks
// and collections keep their metadata in block_metadata.
//
// These tables keep one row per id (and one override per instance and key, one entry per
// collection and child), so a repeated id would silently drop the earlier record: the
// writer refuses such a model instead. A layer, group or region may share an id with a
// container of another kind only when their display properties are equal, since the
// shared stack_properties row can hold just one set.
#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertStackProperties =
    "INSERT OR REPLACE INTO stack_properties (id, label, description, is_collapsed, is_plot, "
    "is_visible, locked, opacity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kInsertLayer =
    "INSERT OR REPLACE INTO layers (id, readonly) VALUES (?1, ?2)";
constexpr std::string_view kInsertGroup = "INSERT OR REPLACE INTO groups (id) VALUES (?1)";
constexpr std::string_view kInsertRegion =
    "INSERT OR REPLACE INTO regions (id, boolean_operation) VALUES (?1, ?2)";
constexpr std::string_view kInsertBlock =
    "INSERT OR REPLACE INTO blocks (id, label, description, version) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertBlockMetadata =
    "INSERT OR REPLACE INTO block_metadata (owner_type, owner_id, source, usage_count, "
    "created_at, updated_at, localization, thumbnail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kInsertInstance =
    "INSERT OR REPLACE INTO block_instances (id, block_id, version, dup_rows, dup_cols, "
    "dup_row_spacing, dup_col_spacing) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kInsertOverride =
    "INSERT OR REPLACE INTO block_instance_overrides (instance_id, key, value) VALUES (?1, ?2, "
    "?3)";
constexpr std::string_view kInsertCollection =
    "INSERT OR REPLACE INTO block_collections (id, label) VALUES (?1, ?2)";
constexpr std::string_view kInsertCollectionEntry =
    "INSERT OR REPLACE INTO block_collection_entries (collection_id, child_id, is_collection) "
    "VALUES (?1, ?2, ?3)";

JexError listed_twice(std::string_view what, std::string_view id) {
  return JexError::invalid_data(fmt::format("{} {} is listed more than once", what, id));
}

// Remembers the containers written so far, by id, to refuse ids whose rows would replace
// each other.
class ContainerIds {
 public:
  Status add(std::string_view kind, const std::string& id, const JexStackBase& base) {
    auto [it, inserted] = seen_.try_emplace(id, Seen{kind, &base});
    if (inserted) return {};
    if (it->second.kind == kind) return std::unexpected(listed_twice(kind, id));
    if (!(*it->second.base == base)) {
      return std::unexpected(JexError::invalid_data(
          fmt::format("{} {} shares its id with a {} whose display properties differ", kind, id,
                      it->second.kind)));
    }
    return {};
  }

 private:
  struct Seen {
    std::string_view kind;
    const JexStackBase* base;
  };
  std::unordered_map<std::string, Seen> seen_;
};

// Refuses a repeated id within one list.
class UniqueIds {
 public:
  explicit UniqueIds(std::string_view what) : what_(what) {}
  Status add(const std::string& id) {
    if (seen_.insert(id).second) return {};
    return std::unexpected(listed_twice(what_, id));
  }

 private:
  std::string_view what_;
  std::unordered_set<std::string> seen_;
};

Status write_stack_properties(Context& ctx, const std::string& id, const JexStackBase& base) {
  return exec(ctx, kInsertStackProperties, id, base.label, base.description, base.is_collapsed,
              base.is_plot, base.is_visible, base.locked, base.opacity);
}

Status write_block_metadata(Context& ctx, std::string_view owner, const std::string& owner_id,
                            const JexBlockMetadata& metadata, const std::optional<Bytes>& thumb) {
  return exec(ctx, kInsertBlockMetadata, owner, owner_id, metadata.source, metadata.usage_count,
              metadata.created_at, metadata.updated_at, metadata.localization, thumb);
}

// The document keeps a block's or collection's thumbnail in its metadata row: one without
// metadata has nowhere to go, and dropping it silently would lose it.
Status check_thumbnail_has_metadata(std::string_view what, const std::string& id,
                                    const std::optional<JexBlockMetadata>& metadata,
                                    const std::optional<Bytes>& thumbnail) {
  if (thumbnail && !metadata) {
    return std::unexpected(JexError::invalid_data(
        fmt::format("{} {} has a thumbnail but no metadata to store it with", what, id)));
  }
  return {};
}

Status write_instance(Context& ctx, const JexBlockInstance& instance) {
  const auto& dup = instance.duplication_array;
  if (dup) {
    JEX_TRY(exec(ctx, kInsertInstance, instance.id, instance.block_id, instance.version, dup->rows,
                 dup->cols, dup->row_spacing, dup->col_spacing));
  } else {
    JEX_TRY(exec(ctx, kInsertInstance, instance.id, instance.block_id, instance.version,
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  }
  if (!instance.element_overrides) return {};
  std::unordered_set<std::string_view> keys;
  for (const StringValueEntry& entry : *instance.element_overrides) {
    if (!keys.insert(entry.key).second) {
      return std::unexpected(JexError::invalid_data(fmt::format(
          "block instance {} overrides key {} more than once", instance.id, entry.key)));
    }
    JEX_TRY(exec(ctx, kInsertOverride, instance.id, entry.key, entry.value));
  }
  return {};
}

Status write_collection(Context& ctx, const JexBlockCollection& collection) {
  JEX_TRY(check_thumbnail_has_metadata("block collection", collection.id, collection.metadata,
                                       collection.thumbnail));
  JEX_TRY(exec(ctx, kInsertCollection, collection.id, collection.label));
  if (collection.metadata) {
    JEX_TRY(write_block_metadata(ctx, owner_type::kCollection, collection.id, *collection.metadata,
                                 collection.thumbnail));
  }
  std::unordered_set<std::string_view> children;
  for (const BlockCollectionEntry& child : collection.children) {
    if (!children.insert(child.id).second) {
      return std::unexpected(JexError::invalid_data(fmt::format(
          "block collection {} lists child {} more than once", collection.id, child.id)));
    }
    JEX_TRY(exec(ctx, kInsertCollectionEntry, collection.id, child.id, child.is_collection));
  }
  return {};
}

}  // namespace

Status write_layers_regions_groups(Context& ctx, const std::vector<JexLayer>& layers,
                                   const std::vector<JexGroup>& groups,
                                   const std::vector<JexRegion>& regions) {
  ContainerIds ids;
  for (const JexLayer& layer : layers) {
    JEX_TRY(ids.add("layer", layer.id, layer.base));
    JEX_TRY(write_stack_properties(ctx, layer.id, layer.base));
    JEX_TRY(exec(ctx, kInsertLayer, layer.id, layer.readonly));
    if (layer.overrides) {
      JEX_TRY(write_stroke(ctx, owner_type::kLayer, layer.id, 0, layer.overrides->stroke));
      JEX_TRY(write_background(ctx, owner_type::kLayer, layer.id, 0, layer.overrides->background));
    }
  }
  for (const JexGroup& group : groups) {
    JEX_TRY(ids.add("group", group.id, group.base));
    JEX_TRY(write_stack_properties(ctx, group.id, group.base));
    JEX_TRY(exec(ctx, kInsertGroup, group.id));
  }
  for (const JexRegion& region : regions) {
    JEX_TRY(ids.add("region", region.id, region.base));
    JEX_TRY(write_stack_properties(ctx, region.id, region.base));
    JEX_TRY(exec(ctx, kInsertRegion, region.id, region.boolean_operation));
  }
  return {};
}

Status write_blocks(Context& ctx, const std::vector<JexBlock>& blocks,
                    const std::vector<JexBlockInstance>& instances,
                    const std::vector<JexBlockCollection>& collections) {
  UniqueIds block_ids("block");
  for (const JexBlock& block : blocks) {
    JEX_TRY(block_ids.add(block.id));
    JEX_TRY(check_thumbnail_has_metadata("block", block.id, block.metadata, block.thumbnail));
    JEX_TRY(exec(ctx, kInsertBlock, block.id, block.label, block.description, block.version));
    if (block.metadata) {
      JEX_TRY(write_block_metadata(ctx, owner_type::kBlock, block.id, *block.metadata,
                                   block.thumbnail));
    }
  }
  UniqueIds instance_ids("block instance");
  for (const JexBlockInstance& instance : instances) {
    JEX_TRY(instance_ids.add(instance.id));
    JEX_TRY(write_instance(ctx, instance));
  }
  UniqueIds collection_ids("block collection");
  for (const JexBlockCollection& collection : collections) {
    JEX_TRY(collection_ids.add(collection.id));
    JEX_TRY(write_collection(ctx, collection));
  }
  return {};
}

}  // namespace jex::writer
