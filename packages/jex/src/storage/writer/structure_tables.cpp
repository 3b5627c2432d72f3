// Layers, groups and regions (their shared display properties in stack_properties), blocks,
// block instances with their overrides, and block collections with their entries; blocks
// and collections keep their metadata in block_metadata.
//
// These tables keep one row per id (and one override per instance and key, one entry per
// collection and child), so a repeated id would silently drop the earlier record: the
// writer refuses such a model instead. A layer, group or region may share an id with a
// container of another kind only when their display properties are equal, since the
// shared stack_properties row can hold just one set.
#include "tables/structure_tables.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "storage/writer/messages.h"
#include "storage/writer/writer_steps.h"
#include "tables/owner_types.h"

namespace jex::writer {

namespace {

using messages::listed_twice;

// Remembers the containers written so far, by id, to refuse ids whose rows would replace
// each other.
class ContainerIds {
 public:
  Status add(std::string_view kind, const std::string& id, const JexStackBase& base) {
    auto [it, inserted] = seen_.try_emplace(id, Seen{kind, &base});
    if (inserted) return {};
    if (it->second.kind == kind) return std::unexpected(listed_twice(kind, id));
    if (!(*it->second.base == base)) {
      return std::unexpected(messages::container_id_shared(kind, id, it->second.kind));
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
  return insert(ctx, tables::stack_properties(), base, {id});
}

Status write_block_metadata(Context& ctx, std::string_view owner, const std::string& owner_id,
                            const JexBlockMetadata& metadata, const std::optional<Bytes>& thumb) {
  return insert(ctx, tables::block_metadata(), tables::MetadataRow{metadata, thumb},
                {owner, owner_id});
}

// The document keeps a block's or collection's thumbnail in its metadata row: one without
// metadata has nowhere to go, and dropping it silently would lose it.
Status check_thumbnail_has_metadata(std::string_view what, const std::string& id,
                                    const std::optional<JexBlockMetadata>& metadata,
                                    const std::optional<Bytes>& thumbnail) {
  if (thumbnail && !metadata) {
    return std::unexpected(messages::thumbnail_without_metadata(what, id));
  }
  return {};
}

Status write_instance(Context& ctx, const JexBlockInstance& instance) {
  JEX_TRY(insert(ctx, tables::block_instances(), instance));
  if (!instance.element_overrides) return {};
  std::unordered_set<std::string_view> keys;
  for (const StringValueEntry& entry : *instance.element_overrides) {
    if (!keys.insert(entry.key).second) {
      return std::unexpected(messages::override_key_twice(instance.id, entry.key));
    }
    JEX_TRY(insert(ctx, tables::instance_overrides(), entry, {instance.id}));
  }
  return {};
}

Status write_collection(Context& ctx, const JexBlockCollection& collection) {
  JEX_TRY(check_thumbnail_has_metadata("block collection", collection.id, collection.metadata,
                                       collection.thumbnail));
  JEX_TRY(insert(ctx, tables::block_collections(), collection));
  if (collection.metadata) {
    JEX_TRY(write_block_metadata(ctx, tables::owner::kCollection, collection.id,
                                 *collection.metadata, collection.thumbnail));
  }
  std::unordered_set<std::string_view> children;
  for (const BlockCollectionEntry& child : collection.children) {
    if (!children.insert(child.id).second) {
      return std::unexpected(messages::collection_child_twice(collection.id, child.id));
    }
    JEX_TRY(insert(ctx, tables::collection_entries(), child, {collection.id}));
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
    JEX_TRY(insert(ctx, tables::layers(), layer));
    if (layer.overrides) {
      JEX_TRY(write_stroke(ctx, tables::owner::kLayer, layer.id, 0, layer.overrides->stroke));
      JEX_TRY(
          write_background(ctx, tables::owner::kLayer, layer.id, 0, layer.overrides->background));
    }
  }
  for (const JexGroup& group : groups) {
    JEX_TRY(ids.add("group", group.id, group.base));
    JEX_TRY(write_stack_properties(ctx, group.id, group.base));
    JEX_TRY(insert(ctx, tables::groups(), group));
  }
  for (const JexRegion& region : regions) {
    JEX_TRY(ids.add("region", region.id, region.base));
    JEX_TRY(write_stack_properties(ctx, region.id, region.base));
    JEX_TRY(insert(ctx, tables::regions(), region));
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
    JEX_TRY(insert(ctx, tables::blocks(), block));
    if (block.metadata) {
      JEX_TRY(write_block_metadata(ctx, tables::owner::kBlock, block.id, *block.metadata,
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
