// The style readers on hand-made connections: content columns with their optional groups and
// substitutes, the stroke codes and number lists, custom hatch lines by owner, and the 3D
// viewer state of model elements and model anchors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "sqlite/blob_codec.h"

namespace jex::reader_test {
namespace {

// Writes style or viewer rows for a single element, reads the whole document and checks the values
// that come out, substitutes included. The helpers of both fixtures replace the previous row
// before each read, so one test can go through many column combinations. That row stays in the
// table afterwards, and several tests change it with an UPDATE to provoke a read failure. Columns
// a test doesn't name keep the defaults of the table.
class StylesReader : public ReaderTest {
 protected:
  // The base fixture is set up before the insert. The style rows below attach to this one
  // rectangle through the owner id 'r'.
  void SetUp() override {
    ReaderTest::SetUp();
    exec("INSERT INTO elements (id, element_type) VALUES ('r', 'rectangle')");
  }
  // Each call reads the document anew, so it sees the rows as they are now. EXPECT_EQ does not
  // stop the test, so the empty fallback keeps a missing element from being indexed.
  JexElementStylesBase styles() {
    ExportedDataState doc = read_ok();
    EXPECT_EQ(doc.elements.size(), 1u);
    return doc.elements.empty() ? JexElementStylesBase{} : element_base(doc.elements[0]).styles;
  }
  // Deletes all backgrounds first, so exactly one row is expected back. Both strings are pasted
  // into the INSERT and must list columns and SQL literals in the same order and number; text
  // needs its own quotes.
  ElementContentBase background_with(const std::string& columns, const std::string& values) {
    exec("DELETE FROM backgrounds; INSERT INTO backgrounds (owner_type, owner_id, " + columns +
         ") VALUES ('element', 'r', " + values + ")");
    auto s = styles();
    EXPECT_EQ(s.background.size(), 1u);
    return s.background.empty() ? ElementContentBase{} : s.background[0].content;
  }
  // Works as background_with does, on the strokes table.
  ElementStroke stroke_with(const std::string& columns, const std::string& values) {
    exec("DELETE FROM strokes; INSERT INTO strokes (owner_type, owner_id, " + columns +
         ") VALUES ('element', 'r', " + values + ")");
    auto s = styles();
    EXPECT_EQ(s.stroke.size(), 1u);
    return s.stroke.empty() ? ElementStroke{} : s.stroke[0];
  }
};

TEST_F(StylesReader, ContentPreferenceCodes) {
  // 12, 16 and 18 are kept and NULL stays absent. Other codes become 12, whether they lie below,
  // between or above the known ones.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {{"NULL", std::nullopt},
                                                                       {"16", 16},
                                                                       {"12", 12},
                                                                       {"18", 18},
                                                                       {"13", 12},
                                                                       {"99", 12},
                                                                       {"11", 12}};
  for (const auto& [stored, expected] : cases)
    EXPECT_EQ(background_with("preference", stored).preference, expected) << stored;
}

TEST_F(StylesReader, ContentDefaultsAndStrictColumns) {
  ElementContentBase c = background_with("src", "'#abc'");
  EXPECT_EQ(c.src, "#abc");
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.opacity, 1.0);
  EXPECT_FALSE(c.tiling || c.hatch || c.image_filter);
  // This changes the row left by background_with above. Text in visible fails the read, where a
  // bad value in an optional group is replaced.
  exec("UPDATE backgrounds SET visible = 'yes'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 3, name: visible");
}

TEST_F(StylesReader, TilingGroupIsSwitchedOnByItsSize) {
  // An angle and a spacing without a size give no tiling at all.
  EXPECT_FALSE(background_with("tiling_angle, tiling_spacing", "1, 2").tiling);
  auto t =
      background_with("tiling_size_in_percent, tiling_spacing, tiling_offset_x", "50, 'wide', 3")
          .tiling;
  ASSERT_TRUE(t);
  // With size 50 the group exists: the unreadable spacing 'wide' becomes 0.0, the offset 3 is
  // kept, and the columns not set stay absent.
  EXPECT_EQ(*t, (TilingProperties{50.0f, 0.0, std::nullopt, 3.0, std::nullopt}));
}

TEST_F(StylesReader, HatchGroupWithSubstitutes) {
  // The style code alone switches the hatch on, and every other field must then come from its
  // default.
  auto h = background_with("hatch_style", "11").hatch;
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (JexHatchStyle{11, "", 1.0f, 0.0, JexPoint{0.0, 0.0, std::nullopt}, false,
                               std::nullopt}));
  // An unknown hatch style still gives a hatch, with 10 as the substitute code.
  EXPECT_EQ(background_with("hatch_style", "7").hatch->hatch_style, 10);
  // The style is valid and each further column holds an odd value. The blob name becomes empty,
  // the text scale 1.0 and the text mirror absent, while 2 in the flag column reads as true.
  auto bad = background_with(
      "hatch_style, hatch_pattern_name, hatch_pattern_scale, hatch_pattern_origin_mirror, "
      "hatch_pattern_double",
      "12, x'00', 'big', 'm', 2");
  ASSERT_TRUE(bad.hatch);
  EXPECT_EQ(bad.hatch->pattern_name, "");
  EXPECT_EQ(bad.hatch->pattern_scale, 1.0f);
  EXPECT_FALSE(bad.hatch->pattern_origin.mirroring);
  EXPECT_TRUE(bad.hatch->pattern_double);
  // A custom pattern name without a hatch style gives no hatch at all.
  EXPECT_FALSE(background_with("hatch_custom_pattern_name", "'p'").hatch);
}

TEST_F(StylesReader, CustomPatternLinesBelongToTheirOwnerRow) {
  // The background gets the fixed id 40 so the pattern lines can name it. The stroke line uses the
  // same number under another owner type and must not appear, and the lines go in against their
  // sort order.
  exec(
      "INSERT INTO backgrounds (id, owner_type, owner_id, hatch_style, "
      "hatch_custom_pattern_name, hatch_custom_pattern_desc) VALUES (40, 'element', 'r', 10, "
      "'grid', NULL);"
      "INSERT INTO hatch_pattern_lines (owner_type, owner_id, sort_order, angle, origin_x, "
      "origin_y, origin_mirroring, offset_x, offset_y, dash_pattern) VALUES"
      " ('background', 40, 1, 1.5, 0, 0, NULL, 1, 2, NULL),"
      " ('background', 40, 0, 0.5, 1, 1, 12, 3, 4, x'000000000000f03f'),"
      " ('stroke', 40, 0, 9, 9, 9, NULL, 9, 9, NULL);");
  auto s = styles();
  ASSERT_EQ(s.background.size(), 1u);
  // A reference into the local s, which has to stay alive for the checks below.
  const auto& h = s.background[0].content.hatch;
  ASSERT_TRUE(h && h->custom_pattern);
  EXPECT_EQ(h->custom_pattern->name, "grid");
  EXPECT_FALSE(h->custom_pattern->description);
  ASSERT_EQ(h->custom_pattern->lines.size(), 2u);
  // The line with sort_order 0 comes first although it was inserted second. Its eight-byte blob
  // reads as one little-endian double, 1.0.
  EXPECT_EQ(h->custom_pattern->lines[0],
            (HatchPatternLine{0.5, JexPoint{1, 1, 12}, {3, 4}, {1.0}}));
  EXPECT_TRUE(h->custom_pattern->lines[1].dash_pattern.empty());
}

TEST_F(StylesReader, ImageFilterContrastDefaults) {
  // Brightness switches the filter on and the missing contrast becomes 1.0. The other way round,
  // contrast alone gives no filter.
  EXPECT_EQ(background_with("image_filter_brightness", "0.2").image_filter,
            (JexImageFilter{0.2f, 1.0f}));
  EXPECT_FALSE(background_with("image_filter_contrast", "0.2").image_filter);
}

TEST_F(StylesReader, StrokeCodesAndNumberLists) {
  // The codes mix known and unknown values. The dash blob has 17 bytes: two doubles of eight bytes
  // each, and one byte left over.
  ElementStroke s = stroke_with(
      "width, style_preference, style_cap, style_join, style_dash, style_dash_cap, "
      "style_miter_limit, placement",
      "2.5, 13, 10, 7, x'0000000000001040000000000000004000', 5, 4, 12");
  EXPECT_EQ(s.width, 2.5);
  EXPECT_EQ(s.style.preference, 13);
  EXPECT_EQ(s.style.cap, 10);
  // The stored join 7 is unknown and becomes 11, as does the dash cap 5 below. The cap 10 is known
  // and is kept.
  EXPECT_EQ(s.style.join, 11);
  EXPECT_EQ(s.style.dash, (std::vector<double>{4.0, 2.0}));  // the 17th byte is ignored
  EXPECT_EQ(s.style.dash_cap, 11);
  EXPECT_EQ(s.style.miter_limit, 4.0);
  EXPECT_EQ(s.placement, 12);
  EXPECT_FALSE(s.stroke_sides);
  ElementStroke bare = stroke_with("style_dash, style_preference", "x'00000000000000', 99");
  // Seven bytes hold no whole double, so the list is present but empty. A NULL column, checked at
  // the end, leaves the list absent.
  EXPECT_EQ(bare.style.dash, std::vector<double>{});
  EXPECT_EQ(bare.style.preference, 10);
  EXPECT_FALSE(bare.style.cap);
  EXPECT_FALSE(stroke_with("width", "1").style.dash);
}

TEST_F(StylesReader, StrokeSidesArePresentWhenEitherColumnIsSet) {
  // The unknown preference 3 becomes 15. The values column is not set, so that half stays absent.
  EXPECT_EQ(stroke_with("sides_preference", "3").stroke_sides, (StrokeSides{15, std::nullopt}));
  Bytes four = blob::encode_f64(std::vector<double>{1, 2, 3, 4});
  std::string hex;
  // Two digits per byte are needed: without the leading zero the blob literal would come out
  // shorter and its bytes would shift.
  for (auto b : four) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(stroke_with("sides_values", "x'" + hex + "'").stroke_sides,
            (StrokeSides{std::nullopt, std::vector<double>{1, 2, 3, 4}}));
}

// Gives each test one model element with its element_model row but no viewer row, so a test
// without a call to viewer() sees a model that has no stored state.
class ViewerStateReader : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    exec(
        "INSERT INTO elements (id, element_type) VALUES ('m', 'model');"
        "INSERT INTO element_model (element_id) VALUES ('m');");
  }
  // Replaces the viewer row and reads the state back. Without arguments only the owner columns are
  // written and the table defaults supply the rest; the separating comma is added only when there
  // is something to follow it.
  std::optional<Viewer3DState> viewer(const std::string& columns = "",
                                      const std::string& values = "") {
    exec("DELETE FROM model_viewer_state; INSERT INTO model_viewer_state (owner_type, owner_id" +
         (columns.empty() ? "" : ", " + columns) + ") VALUES ('element', 'm'" +
         (values.empty() ? "" : ", " + values) + ")");
    ExportedDataState doc = read_ok();
    EXPECT_EQ(doc.elements.size(), 1u);
    return doc.elements.empty() ? std::nullopt
                                : std::get<JexModelElement>(doc.elements[0]).viewer_state;
  }
};

TEST_F(ViewerStateReader, DefaultRowReadsWhole) {
  auto v = viewer();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->camera.control, "orbit");
  EXPECT_EQ(v->camera.up, "Z");
  EXPECT_EQ(v->camera.quaternion, (std::array<double, 4>{0, 0, 0, 1}));
  // The grid holds either a plain flag or a set of planes, and the default row gives the planes.
  EXPECT_EQ(v->display.grid, (Viewer3DGrid{Viewer3DGridPlanes{}}));
  EXPECT_EQ(v->material.roughness, 0.5f);
  EXPECT_FALSE(v->clipping.x.normal);
  EXPECT_EQ(v->zebra.stripe_count, 10);
  EXPECT_EQ(v->zebra.color_scheme, "blackwhite");
  EXPECT_EQ(v->zebra.mapping_mode, "reflection");
}

TEST_F(ViewerStateReader, GridEdgeColourAndClipNormals) {
  // A stored 0 for the uniform grid gives the plain flag false, not planes. Setting only the xz
  // column gives planes with just the middle one on.
  EXPECT_EQ(viewer("display_grid_uniform", "0")->display.grid, Viewer3DGrid{false});
  EXPECT_EQ(viewer("display_grid_xz", "1")->display.grid,
            (Viewer3DGrid{Viewer3DGridPlanes{false, true, false}}));
  EXPECT_EQ(viewer("material_edge_color", "16777215")->material.edge_color, 16777215u);
  // The x component decides whether a normal exists: y and z alone give none. With x set, the
  // missing y and the unreadable z each become 0.0.
  EXPECT_FALSE(viewer("clip_x_normal_y, clip_x_normal_z", "1, 1")->clipping.x.normal);
  EXPECT_EQ(viewer("clip_y_normal_x, clip_y_normal_z", "1.0, 'z'")->clipping.y.normal,
            (std::array<double, 3>{1.0, 0.0, 0.0}));
  // This edits the row left by the last viewer() call. The colour is unsigned, so -1 fails the
  // read and is not replaced.
  exec("UPDATE model_viewer_state SET material_edge_color = -1");
  EXPECT_EQ(read_error(), "sqlite: Integer -1 out of range at index 30");
}

TEST_F(ViewerStateReader, ModelWithoutRowHasNone) {
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 1u);
  // No row means no state, which differs from a state filled with defaults.
  EXPECT_FALSE(std::get<JexModelElement>(doc.elements[0]).viewer_state);
}

}  // namespace
}  // namespace jex::reader_test
