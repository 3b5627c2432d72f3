// Fills, strokes, hatch-pattern lines and 3D viewer states: the content columns, the packed
// number lists, the keys of custom pattern lines, and the grid variants of a viewer state.
#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// Both helpers build a complete document around the styles or viewer state under test and write
// it. Tests call them repeatedly, and the queries expect just the rows of the last call, so no
// cleanup is needed in between.
class WriterStylesTest : public WriterTest {
 protected:
  // Writes one rectangle carrying the given fills and strokes.
  void write_styled(std::vector<ElementBackground> fills, std::vector<ElementStroke> strokes) {
    JexElementBase b = testing::element_base_with_id("e");
    b.styles.background = std::move(fills);
    b.styles.stroke = std::move(strokes);
    ExportedDataState doc = testing::minimal_document();
    doc.elements.push_back(JexRectangleElement{b});
    write_ok(doc);
  }
  // The owner id m appears in the expected viewer rows, as e does for the rectangle above.
  void write_model_viewer(const Viewer3DState& state) {
    auto model = testing::element<JexModelElement>(testing::element_base_with_id("m"));
    model.viewer_state = state;
    ExportedDataState doc = testing::minimal_document();
    doc.elements.push_back(model);
    write_ok(doc);
  }
};

TEST_F(WriterStylesTest, PacksDashAndSidesListsAndTellsEmptyFromAbsent) {
  struct Case {
    const char* name;
    std::optional<std::vector<double>> dash;
    std::optional<StrokeSides> sides;
    const char* stored;  // style_dash | length | sides_preference | sides_values
  };
  // Each number takes eight bytes, so the dash 4, 2 gives a blob of length 16 with the bytes of 4
  // first. An empty list is a blob of length 0 and an absent one is NULL, whose length is NULL
  // too. The side preference is stored separately from its values, so either can be missing alone.
  const Case cases[] = {
      {"dash 4 2", std::vector<double>{4, 2}, std::nullopt,
       "x'00000000000010400000000000000040'|16|NULL|NULL"},
      {"empty dash", std::vector<double>{}, std::nullopt, "x''|0|NULL|NULL"},
      {"no dash", std::nullopt, std::nullopt, "NULL|NULL|NULL|NULL"},
      {"sides x y", std::nullopt,
       StrokeSides{stroke_side_preference::kCustom, std::vector<double>{1, 0.5}},
       "NULL|NULL|14|x'000000000000f03f000000000000e03f'"},
      {"empty sides", std::nullopt, StrokeSides{std::nullopt, std::vector<double>{}},
       "NULL|NULL|NULL|x''"},
      {"sides without values", std::nullopt,
       StrokeSides{stroke_side_preference::kAll, std::nullopt}, "NULL|NULL|15|NULL"},
  };
  for (const Case& c : cases) {
    ElementStroke s = testing::stroke("#000");
    s.style.dash = c.dash;
    s.stroke_sides = c.sides;
    write_styled({}, {s});
    EXPECT_EQ(rows("SELECT style_dash, length(style_dash), sides_preference, sides_values FROM "
                   "strokes"),
              c.stored)
        << c.name;
  }
}

TEST_F(WriterStylesTest, StoresEveryStrokeColumn) {
  // The source text is stored exactly as given, including its prefix.
  ElementStroke s = testing::stroke("@el/other");
  s.content.preference = element_content_pref::kFill;
  s.content.visible = false;
  s.content.opacity = 0.25;
  s.width = 2.5;
  // The line cap and the dash cap use the same set of values but have separate columns. Giving
  // them different values, stored as 11 and 12, would expose a swap.
  s.style = StrokeStyle{stroke_preference::kDashed,
                        stroke_cap::kRound,
                        stroke_join::kBevel,
                        std::nullopt,
                        std::string("inst-1"),
                        stroke_cap::kSquare,
                        4.0};
  s.placement = stroke_placement::kOutside;
  write_styled({}, {s});
  EXPECT_EQ(rows("SELECT owner_type, owner_id, sort_order, preference, src, visible, opacity, "
                 "width, style_preference, style_cap, style_join, style_dash_line_override, "
                 "style_dash_cap, style_miter_limit, placement FROM strokes"),
            "element|e|0|14|@el/other|0|0.25|2.5|11|11|12|inst-1|12|4.0|12");
}

TEST_F(WriterStylesTest, FlattensTilingHatchAndImageFilterOrLeavesThemNull) {
  ElementBackground plain = testing::fill("#fff");
  ElementBackground rich = testing::fill("img-1");
  // Spacing and the vertical offset are absent inside a tiling that is present, so each field must
  // become NULL by itself rather than with the whole group.
  rich.content.tiling = TilingProperties{50.0f, 0.5, std::nullopt, 2.0, std::nullopt};
  rich.content.hatch = JexHatchStyle{
      hatch_style::kOuter, "ANSI31", 2.0f, 0.75, JexPoint{1, 2, bezier_mirroring::kNone}, true,
      std::nullopt};
  rich.content.image_filter = JexImageFilter{0.5f, 1.5f};
  write_styled({plain, rich}, {});
  // Ends with an open comparison, and the appended 0 or 1 selects the plain or the rich fill by
  // its position in the list.
  const std::string columns =
      "SELECT tiling_size_in_percent, tiling_angle, tiling_spacing, tiling_offset_x, "
      "tiling_offset_y, hatch_style, hatch_pattern_name, hatch_pattern_scale, "
      "hatch_pattern_angle, hatch_pattern_origin_x, hatch_pattern_origin_y, "
      "hatch_pattern_origin_mirror, hatch_pattern_double, hatch_custom_pattern_name, "
      "hatch_custom_pattern_desc, image_filter_brightness, image_filter_contrast FROM "
      "backgrounds WHERE sort_order = ";
  EXPECT_EQ(rows(columns + "0"),
            "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
  // The mirroring kNone is stored as 10, which keeps it apart from an origin without mirroring,
  // stored as NULL.
  EXPECT_EQ(rows(columns + "1"),
            "50.0|0.5|NULL|2.0|NULL|11|ANSI31|2.0|0.75|1.0|2.0|10|1|NULL|NULL|0.5|1.5");
  // A predefined pattern has no line rows.
  EXPECT_EQ(count("hatch_pattern_lines"), 0);
}

TEST_F(WriterStylesTest, CustomPatternLinesBelongToTheRowJustInserted) {
  CustomHatchPattern pattern{"bricks", std::string("two lines"), {}};
  // The offset has one number, so x is 5 and the missing y is stored as 0. The next line has none
  // and gets 0 for both. An empty dash list is NULL here, unlike the zero-length blob used for a
  // stroke.
  pattern.lines.push_back(HatchPatternLine{0.5, JexPoint{1, 2, bezier_mirroring::kAngle}, {5}, {}});
  pattern.lines.push_back(HatchPatternLine{1.0, JexPoint{0, 0, std::nullopt}, {}, {3, 1}});
  JexHatchStyle hatch{hatch_style::kNormal, "bricks", 1.0f, 0, JexPoint{}, false, pattern};
  // The first fill has no hatch, so the pattern lines must refer to background row 2. A row id
  // taken at the wrong moment would show up as 1.
  ElementBackground first = testing::fill("a");
  ElementBackground second = testing::fill("b");
  second.content.hatch = hatch;
  ElementStroke outline = testing::stroke("c");
  outline.content.hatch = hatch;
  // Shortens the stroke's own copy of the pattern; the fill keeps both lines. The differing counts
  // show which lines belong to which owner.
  outline.content.hatch->custom_pattern->lines.resize(1);
  write_styled({first, second}, {outline});

  EXPECT_EQ(rows("SELECT id, hatch_custom_pattern_name, hatch_custom_pattern_desc FROM "
                 "backgrounds ORDER BY id"),
            "1|NULL|NULL;2|bricks|two lines");
  // Backgrounds and strokes number their rows separately, so an owner id means something only
  // together with owner_type. Positions restart at 0 for each owner.
  EXPECT_EQ(rows("SELECT owner_type, owner_id, sort_order, angle, origin_x, origin_y, "
                 "origin_mirroring, offset_x, offset_y, dash_pattern FROM hatch_pattern_lines "
                 "ORDER BY id"),
            "background|2|0|0.5|1.0|2.0|11|5.0|0.0|NULL;"
            "background|2|1|1.0|0.0|0.0|NULL|0.0|0.0|x'0000000000000840000000000000f03f';"
            "stroke|1|0|0.5|1.0|2.0|11|5.0|0.0|NULL");
}

TEST_F(WriterStylesTest, LayerOverridesWriteTheStrokeFirst) {
  // Has to come before the write, so that the inserts into both tables are recorded.
  log_inserts_into({"strokes", "backgrounds"});
  ExportedDataState doc = testing::minimal_document();
  JexLayer plain{"l0", testing::stack_base("plain"), false, std::nullopt};
  JexLayer styled{"l1", testing::stack_base("styled"), true,
                  JexLayerOverrides{testing::stroke("#000"), testing::fill("#fff")}};
  doc.layers = {plain, styled};
  write_ok(doc);
  EXPECT_EQ(insert_log(), "strokes layer/l1;backgrounds layer/l1");
  // UNION ALL keeps both zeros; a plain UNION would merge them into one row and hide a missing
  // one.
  EXPECT_EQ(rows("SELECT sort_order FROM strokes UNION ALL SELECT sort_order FROM backgrounds"),
            "0;0");
}

TEST_F(WriterStylesTest, ViewerStateGridVariantsAndClipNormals) {
  Viewer3DState state;
  // Assigning a bool picks the uniform form of the grid. It is stored as 1 with the three plane
  // columns at 0.
  state.display.grid = true;
  state.clipping.y.normal = std::array<double, 3>{0, 1, 0};
  write_model_viewer(state);
  const std::string grid =
      "SELECT display_grid_uniform, display_grid_xy, display_grid_xz, display_grid_yz FROM "
      "model_viewer_state";
  EXPECT_EQ(rows(grid), "1|0|0|0");
  EXPECT_EQ(rows("SELECT clip_x_normal_x, clip_x_normal_y, clip_x_normal_z, clip_y_normal_x, "
                 "clip_y_normal_y, clip_y_normal_z FROM model_viewer_state"),
            "NULL|NULL|NULL|0.0|1.0|0.0");

  state.display.grid = Viewer3DGridPlanes{true, false, true};
  write_model_viewer(state);
  // With separate planes the uniform column is NULL, and that NULL is what tells the two forms
  // apart.
  EXPECT_EQ(rows(grid), "NULL|1|0|1");
}

TEST_F(WriterStylesTest, ViewerStateStoresEveryColumnInTableOrder) {
  Viewer3DState s;
  s.camera =
      Viewer3DCamera{"trackball", true, "Y",   {1, 2, 3}, {0.1, 0.2, 0.3, 0.4}, {4, 5, 6}, 2.0,
                     1.5f,        0.5f, 0.25f, true};
  // A uniform grid that is switched off gives four zeros, not a NULL in the first grid column as
  // the plane form does.
  s.display = Viewer3DDisplay{true, false, true, Viewer3DGrid{false}, true, false};
  s.material = Viewer3DMaterial{0.25f, 0.5f, 0.75f, 16777215u, 0.125f, 1.0f};
  // Each plane takes five columns: the flag, the position and three for the normal. Planes y and z
  // have no normal, so their last three are NULL while flag and position are still written.
  s.clipping = Viewer3DClipping{Viewer3DClipPlane{true, 1.5, std::array<double, 3>{1, 0, 0}},
                                Viewer3DClipPlane{false, 0, std::nullopt},
                                Viewer3DClipPlane{true, -2, std::nullopt},
                                true,
                                false,
                                true};
  s.explode = Viewer3DExplode{true, 0.5};
  s.zebra = Viewer3DZebra{true, 12, 0.25, "colorful", 0.5f, "normal"};
  write_model_viewer(s);
  // Relies on the column order of the table, so values that trade places between neighbouring
  // columns are caught as long as they differ.
  EXPECT_EQ(rows("SELECT * FROM model_viewer_state"),
            "element|m|trackball|1|Y|1.0|2.0|3.0|0.1|0.2|0.3|0.4|4.0|5.0|6.0|2.0|1.5|0.5|0.25|1|"
            "1|0|1|0|0|0|0|1|0|0.25|0.5|0.75|16777215|0.125|1.0|"
            "1|1.5|1.0|0.0|0.0|0|0.0|NULL|NULL|NULL|1|-2.0|NULL|NULL|NULL|1|0|1|"
            "1|0.5|1|12|0.25|colorful|0.5|normal");
}

}  // namespace
}  // namespace jex
