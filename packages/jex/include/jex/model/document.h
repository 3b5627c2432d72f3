// The whole drawing document in memory: the document root and the records that hang from it
// directly (blocks and their metadata, block collections, block instances, groups, regions,
// layers, and the local and global editor state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jex/model/elements.h"
#include "jex/model/line_head.h"
#include "jex/model/project.h"
#include "jex/model/styles.h"
#include "jex/model/value.h"

namespace jex {

// Metadata shared by blocks and block collections. `localization` is JSON text kept verbatim.
struct JexBlockMetadata {
  std::optional<std::string> source;
  std::int32_t usage_count = 0;
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch
  std::int64_t updated_at = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> localization;
  bool operator==(const JexBlockMetadata&) const = default;
};

// A reusable component definition.
struct JexBlock {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  std::int32_t version = 0;
  std::optional<JexBlockMetadata> metadata;
  std::optional<Bytes> thumbnail;  // left out of the built dict when absent
  bool operator==(const JexBlock&) const = default;
};

// One member of a block collection: a block or (is_collection) another collection, by id.
struct BlockCollectionEntry {
  std::string id;
  bool is_collection = false;
  bool operator==(const BlockCollectionEntry&) const = default;
};

// A folder of blocks and nested collections; members are listed by id, in order.
struct JexBlockCollection {
  std::string id;
  std::string label;
  std::vector<BlockCollectionEntry> children;
  std::optional<JexBlockMetadata> metadata;
  std::optional<Bytes> thumbnail;  // left out of the built dict when absent
  bool operator==(const JexBlockCollection&) const = default;
};

// One per-instance element override: a text pair. Lists of them keep order and repeats.
struct StringValueEntry {
  std::string key;
  std::string value;
  bool operator==(const StringValueEntry&) const = default;
};

// Repeats a block instance in a grid of rows x cols.
struct JexBlockDuplicationArray {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  double row_spacing = 0.0;
  double col_spacing = 0.0;
  bool operator==(const JexBlockDuplicationArray&) const = default;
};

// One placement of a block definition on the canvas.
struct JexBlockInstance {
  std::string id;
  std::string block_id;
  std::int32_t version = 0;
  std::optional<std::vector<StringValueEntry>> element_overrides;
  std::optional<JexBlockDuplicationArray> duplication_array;
  bool operator==(const JexBlockInstance&) const = default;
};

// A logical grouping of elements; the stack base's keys stand beside `id`.
struct JexGroup {
  std::string id;
  JexStackBase base;  // flattened
  bool operator==(const JexGroup&) const = default;
};

// A group of elements combined by a boolean operation on their shapes.
struct JexRegion {
  std::string id;
  JexStackBase base;                                                // flattened
  std::int32_t boolean_operation = jex::boolean_operation::kUnion;  // a boolean_operation code
  bool operator==(const JexRegion&) const = default;
};

// A layer's own stroke and background; both or none (then the layer has no overrides).
struct JexLayerOverrides {
  ElementStroke stroke;
  ElementBackground background;
  bool operator==(const JexLayerOverrides&) const = default;
};

// A drawing layer; elements name it in their `layerId`.
struct JexLayer {
  std::string id;
  JexStackBase base;  // flattened
  bool readonly = false;
  std::optional<JexLayerOverrides> overrides;
  bool operator==(const JexLayer&) const = default;
};

// The per-user editor state: view, current-item settings and mode switches.
struct JexLocalState {
  double scroll_x = 0.0;
  double scroll_y = 0.0;
  double zoom = 0.0;
  bool is_binding_enabled = false;
  std::optional<ElementStroke> current_item_stroke;
  std::optional<ElementBackground> current_item_background;
  float current_item_opacity = 0.0f;
  std::string current_item_font_family;
  double current_item_font_size = 0.0;
  std::int32_t current_item_text_align = text_align::kLeft;  // a text_align code
  std::optional<JexHead> current_item_start_line_head;
  std::optional<JexHead> current_item_end_line_head;
  double current_item_roundness = 0.0;
  bool pen_mode = false;
  bool view_mode_enabled = false;
  bool objects_snap_mode_enabled = false;
  bool grid_mode_enabled = false;
  bool outline_mode_enabled = false;
  bool manual_save_mode = false;
  std::int32_t decimal_places = 0;
  bool operator==(const JexLocalState&) const = default;
};

// The document-wide editor state.
struct JexGlobalState {
  std::string view_background_color;
  bool lock_background_color = false;
  bool operator==(const JexGlobalState&) const = default;
};

// The whole drawing document. Members are in the key order of the built dict.
struct ExportedDataState {
  std::optional<std::string> id;
  std::string version;
  std::string source;
  std::string type;
  std::optional<TextMap<std::string>> dictionary;
  std::optional<Bytes> thumbnail;     // left out of the built dict when absent
  std::optional<JexCharter> charter;  // left out of the built dict when absent
  std::vector<JexIssue> issues;
  std::vector<JexElementEnum> elements;
  std::vector<JexBlock> blocks;
  std::vector<JexBlockInstance> block_instances;
  std::vector<JexBlockCollection> block_collections;
  std::vector<JexGroup> groups;
  std::vector<JexRegion> regions;
  std::vector<JexLayer> layers;
  std::optional<JexLocalState> local_state;
  std::optional<JexGlobalState> global_state;
  std::optional<VersionGraph> version_graph;
  std::optional<TextMap<ExternalFile>> files;  // by file id
  std::optional<TextMap<Bytes>> files_data;    // revision id -> content bytes; left out when absent
  bool operator==(const ExportedDataState&) const = default;
};

}  // namespace jex
