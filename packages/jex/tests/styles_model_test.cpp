// The paint and 3D view records: value semantics the storage layer and the tests rely on.
#include <gtest/gtest.h>

#include "jex/model/styles.h"

namespace jex {
namespace {

// Fills several levels of optionals and vectors, then alters one leaf at a time in a copy, so an
// equality that stopped at some level would report the two as still equal.
TEST(StylesModel, RecordsCompareByValueIncludingNestedOptionals) {
  ElementContentBase content;
  content.preference = element_content_pref::kHatch;
  content.src = "#ff0000";
  content.visible = true;
  content.opacity = 0.5;
  content.tiling.emplace().size_in_percent = 33.3f;
  content.hatch.emplace().pattern_name = "ANSI31";
  content.hatch->custom_pattern.emplace().lines.emplace_back();
  content.image_filter = JexImageFilter{0.1f, 1.0f};
  ElementStroke stroke;
  stroke.content = content;
  stroke.width = 2.0;
  stroke.style.dash = std::vector<double>{};
  JexElementStylesBase styles;
  styles.background.push_back(ElementBackground{content});
  styles.stroke.push_back(stroke);

  JexElementStylesBase copy = styles;
  EXPECT_EQ(copy, styles);
  copy.stroke[0].style.dash.reset();  // an empty dash list differs from an absent one
  EXPECT_NE(copy, styles);
  // Undoes the dash change first; otherwise that difference alone would satisfy the last check.
  copy = styles;
  // The edit passes through two vectors and two optionals. Storage shared between copy and
  // original would change both and leave them equal, so this also shows that copies are deep.
  copy.background[0].content.hatch->custom_pattern->lines[0].dash_pattern.push_back(1.0);
  EXPECT_NE(copy, styles);
}

TEST(StylesModel, ViewerGridIsTaggedByVariantIndex) {
  Viewer3DState state;
  EXPECT_EQ(state.display.grid.index(), 0u);  // uniform by default
  Viewer3DState per_plane = state;
  per_plane.display.grid = Viewer3DGridPlanes{true, false, true};
  EXPECT_EQ(per_plane.display.grid.index(), 1u);
  EXPECT_NE(per_plane, state);
  // Set before the copy, so the equality below covers a non-default grid and a set normal
  // together.
  per_plane.clipping.x.normal = std::array<double, 3>{0.0, 0.0, 1.0};
  Viewer3DState copy = per_plane;
  EXPECT_EQ(copy, per_plane);
  JexTextStyle text;
  EXPECT_EQ(text, JexTextStyle{});
  EXPECT_EQ(JexTableStyle{}, JexTableStyle{});
}

}  // namespace
}  // namespace jex
