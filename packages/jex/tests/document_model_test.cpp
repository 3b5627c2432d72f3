// The document records: defaults and the comparisons tests rely on.
#include <gtest/gtest.h>

#include "jex/model/document.h"

namespace jex {
namespace {

// The state is filled with nested records, optionals, byte strings and a collection that lists b1
// twice, so equality of the copy has to reach through all of these. Setting block_id to an empty
// string must then break equality, because an absent id and an empty one are different values. The
// last two checks pin defaults: text aligned left and no thumbnail in a new state.
TEST(DocumentModel, RecordsCompareByValue) {
  ExportedDataState a;
  a.version = "1";
  JexLayer layer;
  layer.id = "l1";
  layer.base.label = "Layer";
  layer.overrides = JexLayerOverrides{};
  a.layers.push_back(layer);
  a.groups.push_back(JexGroup{"g1", {}});
  a.regions.push_back(JexRegion{"r1", {}, boolean_operation::kExclude});
  a.blocks.push_back(JexBlock{"b1", "Block", std::nullopt, 2, JexBlockMetadata{}, Bytes{1, 2}});
  a.block_collections.push_back(JexBlockCollection{
      "c1", "Folder", {{"b1", false}, {"b1", false}}, std::nullopt, std::nullopt});
  a.block_instances.push_back(
      JexBlockInstance{"i1", "b1", 2, std::vector<StringValueEntry>{{"k", "v"}}, std::nullopt});
  a.local_state = JexLocalState{};
  a.local_state->current_item_start_line_head = JexHead{line_head::kArrow, std::nullopt, 2.5};
  a.global_state = JexGlobalState{"#fff", true};
  a.dictionary.emplace().set("k", "v");
  a.files_data.emplace().set("rev", Bytes{});

  ExportedDataState b = a;
  EXPECT_EQ(a, b);
  b.local_state->current_item_start_line_head->block_id = "";
  EXPECT_NE(a, b);
  EXPECT_EQ(JexLocalState{}.current_item_text_align, text_align::kLeft);
  EXPECT_FALSE(ExportedDataState{}.thumbnail.has_value());
}

}  // namespace
}  // namespace jex
