// Layers, regions, blocks, block instances and collections on hand-made connections: the
// layer override rule, operation codes, the stack row every container needs, and the lenient
// per-item extras of blocks.
#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace jex::reader_test {
namespace {

// Builds small documents with plain SQL on the fixture's connection, reads the whole document back
// and compares its structural lists with hand-written expectations. A test either expects the read
// to succeed through read_ok or pins the exact failure text through read_error, and it may do both
// in turn, because a later statement edits the rows an earlier read saw. Layers and regions share
// their id with a row in stack_properties, so the tests insert that row along with them. Blocks,
// instances and collections are written without one.
class StructureReader : public ReaderTest {
 protected:
  // The values are pasted into the SQL unescaped, so neither may contain a single quote. Without a
  // label the row gets an empty string, not NULL.
  void stack(const std::string& id, const std::string& label = "") {
    exec("INSERT INTO stack_properties (id, label) VALUES ('" + id + "', '" + label + "')");
  }
};

TEST_F(StructureReader, LayersComeInIdOrderWithTheOverrideRule) {
  // The ids go in as b, a, c, so insertion order cannot pass for the id order expected below.
  stack("b", "B");
  stack("a", "A");
  stack("c", "C");
  // Layer a gets only a stroke, b only backgrounds and c neither, which covers each side of the
  // override rule. The background with sort_order 1 is inserted before the one with 0.
  exec(
      "INSERT INTO layers (id, readonly) VALUES ('b', 2), ('a', 0), ('c', 0);"
      "INSERT INTO strokes (owner_type, owner_id, src, width) VALUES ('layer', 'a', 'red', 3);"
      "INSERT INTO backgrounds (owner_type, owner_id, sort_order, src) VALUES"
      " ('layer', 'b', 1, 'late'), ('layer', 'b', 0, 'early');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.layers.size(), 3u);
  const JexLayer& a = doc.layers[0];
  const JexLayer& b = doc.layers[1];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.base.label, "A");
  EXPECT_FALSE(a.readonly);
  ASSERT_TRUE(a.overrides);
  EXPECT_EQ(a.overrides->stroke.content.src, "red");
  // One style row is enough to give a layer overrides, and the half without a row is filled with a
  // default: here a visible, fully opaque background.
  ElementBackground default_background;
  default_background.content.visible = true;
  default_background.content.opacity = 1.0;
  EXPECT_EQ(a.overrides->background, default_background);
  EXPECT_EQ(b.id, "b");
  // The stored value is 2, so the flag means nonzero, not equal to 1.
  EXPECT_TRUE(b.readonly);
  ASSERT_TRUE(b.overrides);
  // Only one background fits into the overrides, and the lowest sort_order wins: 0 ('early')
  // before 1 ('late').
  EXPECT_EQ(b.overrides->background.content.src, "early");
  ElementStroke default_stroke;
  default_stroke.content = default_background.content;
  default_stroke.width = 1.0;
  EXPECT_EQ(b.overrides->stroke, default_stroke);
  EXPECT_FALSE(doc.layers[2].overrides);
}

TEST_F(StructureReader, ContainersNeedTheirStackRow) {
  exec("INSERT INTO layers (id, readonly) VALUES ('x', 0)");
  // A layer without its stack row fails the whole read; it is neither skipped nor given defaults.
  EXPECT_EQ(read_error(), "sqlite: Query returned no rows");
  // The stack row has to be there first, or the missing-row failure above would hide the column
  // type failure tested next.
  stack("x");
  exec("UPDATE layers SET readonly = 'no'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 1, name: readonly");
  exec(
      "UPDATE layers SET readonly = 0; UPDATE stack_properties SET opacity = 1, "
      "description = NULL");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_EQ(doc.layers[0].base.opacity, 1.0);
  EXPECT_FALSE(doc.layers[0].base.description);
}

TEST_F(StructureReader, RegionOperationCodes) {
  stack("r");
  exec("INSERT INTO regions (id, boolean_operation) VALUES ('r', 10)");
  // Codes 10 to 13 are kept. Other values that fit 32 bits, on either side of that range, are read
  // as 10.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"13", 13}, {"11", 11}, {"12", 12}, {"10", 10}, {"14", 10}, {"0", 10}, {"-1", 10}};
  for (const auto& [stored, expected] : cases) {
    exec(std::string("UPDATE regions SET boolean_operation = ") + stored);
    ExportedDataState doc = read_ok();
    ASSERT_EQ(doc.regions.size(), 1u);
    EXPECT_EQ(doc.regions[0].boolean_operation, expected) << stored;
  }
  // 2147483648 is one more than the largest signed 32-bit integer, so it fails the read before the
  // fallback to 10 can apply.
  exec("UPDATE regions SET boolean_operation = 2147483648");
  EXPECT_EQ(read_error(), "sqlite: Integer 2147483648 out of range at index 1");
}

TEST_F(StructureReader, BlocksWithMetadataAndCollections) {
  // The second metadata row carries the collection's id c1 under the owner type 'block'. A lookup
  // by id alone could return its 0, 1, 1 in place of the collection's 1, 5, 6.
  exec(
      "INSERT INTO blocks (id, label, description, version) VALUES ('b1', 'One', NULL, 2),"
      " ('b2', 'Two', 'd', 1);"
      "INSERT INTO block_metadata (owner_type, owner_id, source, usage_count, created_at, "
      "updated_at, localization, thumbnail) VALUES ('block', 'b1', 'lib', 3, 10, 20, "
      "'{\"en\":\"One\"}', x'89'), ('block', 'c1', NULL, 0, 1, 1, NULL, NULL),"
      " ('collection', 'c1', NULL, 1, 5, 6, NULL, NULL);"
      "INSERT INTO block_collections (id, label) VALUES ('c1', 'Folder'), ('c2', 'Empty');"
      "INSERT INTO block_collection_entries (collection_id, child_id, is_collection) VALUES"
      " ('c1', 'b1', 0), ('c1', 'c2', 2);");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.blocks.size(), 2u);
  // The blocks are picked by id, so the test does not depend on their order in the document.
  const JexBlock& b1 = doc.blocks[0].id == "b1" ? doc.blocks[0] : doc.blocks[1];
  const JexBlock& b2 = doc.blocks[0].id == "b1" ? doc.blocks[1] : doc.blocks[0];
  EXPECT_EQ(b1.metadata, (JexBlockMetadata{"lib", 3, 10, 20, "{\"en\":\"One\"}"}));
  EXPECT_EQ(b1.thumbnail, (Bytes{0x89}));
  EXPECT_FALSE(b2.metadata || b2.thumbnail);
  ASSERT_EQ(doc.block_collections.size(), 2u);
  // The collections come in the order SQLite returns them.
  const bool c1_first = doc.block_collections[0].id == "c1";
  const JexBlockCollection& c1 = doc.block_collections[c1_first ? 0 : 1];
  const JexBlockCollection& c2 = doc.block_collections[c1_first ? 1 : 0];
  EXPECT_EQ(c1.metadata, (JexBlockMetadata{std::nullopt, 1, 5, 6, std::nullopt}));
  EXPECT_FALSE(c1.thumbnail);
  ASSERT_EQ(c1.children.size(), 2u);
  // The stored 2 counts as true here as well.
  EXPECT_TRUE(c1.children[1].is_collection);
  EXPECT_EQ(c2.id, "c2");
  EXPECT_TRUE(c2.children.empty());
}

TEST_F(StructureReader, BadMetadataIsDroppedNotFatal) {
  exec(
      "INSERT INTO blocks (id, label, version) VALUES ('b', 'B', 1);"
      "INSERT INTO block_metadata (owner_type, owner_id, usage_count, created_at, updated_at)"
      " VALUES ('block', 'b', 'many', 1, 1);");
  // The text in usage_count costs the block its metadata, while the block itself is still read.
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.blocks.size(), 1u);
  EXPECT_FALSE(doc.blocks[0].metadata);
  // The block's own version column is strict, unlike its metadata: text there fails the read.
  exec("UPDATE blocks SET version = 'v'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 3, name: version");
}

TEST_F(StructureReader, InstancesWithDuplicationAndOverrides) {
  // The rows differ in which duplication columns are set and whether they are usable: i1 has text
  // as a spacing, i2 has no row count, and i3 has a column count beyond 32 bits.
  exec(
      "INSERT INTO block_instances (id, block_id, version, dup_rows, dup_cols, "
      "dup_row_spacing, dup_col_spacing) VALUES ('i1', 'b', 1, 3, NULL, 5, 'x'),"
      " ('i2', 'b', 1, NULL, 4, 4, 4), ('i3', 'b', 1, 0, 2147483648, NULL, NULL);"
      "INSERT INTO block_instance_overrides (instance_id, key, value) VALUES"
      " ('i1', 'k', 'v'), ('i3', 'k', x'00');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.block_instances.size(), 3u);
  const auto& i1 = doc.block_instances[0];
  // The NULL column count becomes 1 and the unreadable spacing 'x' becomes 0.0, while 3 and 5 are
  // kept.
  EXPECT_EQ(i1.duplication_array, (JexBlockDuplicationArray{3, 1, 5.0, 0.0}));
  EXPECT_EQ(i1.element_overrides, (std::vector<StringValueEntry>{{"k", "v"}}));
  // dup_rows switches the array on, so i2 has none although its other three duplication columns
  // are set.
  EXPECT_FALSE(doc.block_instances[1].duplication_array);
  EXPECT_FALSE(doc.block_instances[1].element_overrides);  // absent, not empty
  // Zero rows still count as a set value. The column count 2147483648 is replaced by 1, not
  // reported.
  EXPECT_EQ(doc.block_instances[2].duplication_array, (JexBlockDuplicationArray{0, 1, 0, 0}));
  EXPECT_FALSE(doc.block_instances[2].element_overrides);  // a failing row drops the list
  // As the switch of the group, dup_rows is read strictly; the columns beside it fall back to
  // substitutes.
  exec("UPDATE block_instances SET dup_rows = 'three' WHERE id = 'i2'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 3, name: dup_rows");
}

}  // namespace
}  // namespace jex::reader_test
