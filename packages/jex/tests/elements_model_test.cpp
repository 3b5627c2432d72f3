// The element records: one element of every kind can be built, compared and told apart by
// its tag, and the common fields are reachable through the union whatever the kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/model/elements.h"

namespace jex {
namespace {

// Builds a list holding one element per kind and checks it against the library's tag table. The
// builder gives the element at position i the id "e" plus i, so the tests can match a position
// with its variant index, tag and id. The second test builds the list twice, changes single fields
// in one copy and expects just those elements to differ. Where the base record sits depends on the
// kind, and element_base() hides that difference from the checks.
JexElementBase base_with_id(std::string id) {
  JexElementBase b;
  b.id = std::move(id);
  return b;
}

// The order here must follow the variant's alternatives and kElementTags: a kind added in the
// middle shifts the ids after it.
std::vector<JexElementEnum> one_of_each() {
  std::vector<JexElementEnum> all;
  all.emplace_back(JexRectangleElement{.base = base_with_id("e0")});
  all.emplace_back(JexPolygonElement{.base = base_with_id("e1"), .sides = 5});
  all.emplace_back(JexEllipseElement{.base = base_with_id("e2"),
                                     .ratio = 0.5f,
                                     .start_angle = 0,
                                     .end_angle = 3.14,
                                     .show_aux_crosshair = true});
  all.emplace_back(JexEmbeddableElement{.base = base_with_id("e3")});
  JexPdfElement pdf;
  pdf.base = base_with_id("e4");
  pdf.grid_config = DocumentGridConfig{2, 1, 1, true, 1};
  all.emplace_back(pdf);
  JexTableElement table;
  table.base = base_with_id("e5");
  all.emplace_back(table);
  JexImageElement image;
  image.base = base_with_id("e6");
  image.status = image_status::kSaved;
  image.crop = ImageCrop{0, 0, 10, 10, 20, 20};
  all.emplace_back(image);
  JexTextElement text;
  text.base = base_with_id("e7");
  text.text = "hi";
  all.emplace_back(text);
  JexLinearElement line;
  // Lines and arrows keep their base inside linear, frames and plots inside stack.
  line.linear.base = base_with_id("e8");
  line.linear.points = {JexPoint{0, 0, {}}, JexPoint{1, 1, bezier_mirroring::kAngle}};
  line.linear.lines = {JexLine{{0, {}}, {1, GeometricPoint{2, 2}}}};
  all.emplace_back(line);
  JexArrowElement arrow;
  arrow.linear.base = base_with_id("e9");
  arrow.linear.end_binding = JexPointBinding{
      "e0", 0.1f, 2, {}, PointBindingPoint{0, 0.5}, JexHead{line_head::kArrow, {}, 1}};
  all.emplace_back(arrow);
  JexFreeDrawElement draw;
  draw.base = base_with_id("e10");
  draw.start = JexFreeDrawEnds{true, 0.5f, "linear"};
  all.emplace_back(draw);
  JexFrameElement frame;
  frame.stack.base = base_with_id("e11");
  all.emplace_back(frame);
  JexPlotElement plot;
  plot.stack.base = base_with_id("e12");
  plot.layout.margins = Margins{1, 2, 3, 4};
  all.emplace_back(plot);
  JexDocElement doc;
  doc.base = base_with_id("e13");
  all.emplace_back(doc);
  JexModelElement model;
  model.base = base_with_id("e14");
  model.thumbnail = Bytes{1, 2, 3};
  all.emplace_back(model);
  return all;
}

TEST(ElementsModel, EveryKindCarriesItsTagAndCommonFields) {
  const auto all = one_of_each();
  // Stops the test on a size mismatch, since the loop indexes kElementTags by position in the
  // list.
  ASSERT_EQ(all.size(), kElementTags.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].index(), i);
    EXPECT_EQ(element_tag(all[i]), kElementTags[i]);
    EXPECT_EQ(element_base(all[i]).id, "e" + std::to_string(i));
  }
  EXPECT_EQ(element_tag(all[8]), "line");
  EXPECT_EQ(element_tag(all[14]), "model");
}

TEST(ElementsModel, RecordsCompareByValue) {
  auto a = one_of_each();
  auto b = one_of_each();
  EXPECT_EQ(a, b);
  // element_base() gives access to the stored element, so this write changes b[9] itself.
  element_base(b[9]).styles.roundness = 2;
  EXPECT_NE(a[9], b[9]);
  // The handle was built as {2, 2}; emptying it shows that comparison reaches an optional inside a
  // nested vector.
  std::get<JexLinearElement>(b[8]).linear.lines[0].end.handle.reset();
  EXPECT_NE(a[8], b[8]);
}

}  // namespace
}  // namespace jex
