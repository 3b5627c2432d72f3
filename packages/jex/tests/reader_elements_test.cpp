// The elements reader on hand-made connections: the common row with its lists, each kind's
// own row, the kinds' missing-row failures and the table kind's fallback, and the
// substitutes of freedraw ends, last committed points and point bindings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "sqlite/blob_codec.h"

namespace jex::reader_test {
namespace {

// The helpers build on one another: add stores the rows, only reads the whole document back and
// takes its single element, and only_as unwraps that element as the expected kind. Tests with
// several elements call read_ok directly.
class ElementsReader : public ReaderTest {
 protected:
  // Adds an element row of `type` with default columns.
  void add(const std::string& id, const std::string& type, const std::string& extra_sql = "") {
    // Id and type are pasted into the SQL unescaped, so they must not contain a quote. The extra
    // SQL runs after the element row exists and can refer to it.
    exec("INSERT INTO elements (id, element_type) VALUES ('" + id + "', '" + type + "');" +
         extra_sql);
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. An empty document
  // therefore gives a default element after the failure is recorded, instead of indexing past the
  // end.
  JexElementEnum only() {
    ExportedDataState doc = read_ok();
    EXPECT_EQ(doc.elements.size(), 1u);
    return doc.elements.empty() ? JexElementEnum{} : doc.elements[0];
  }
  template <class Kind>
  Kind only_as() {
    // A wrong kind is reported with its tag, and a default Kind is returned, because std::get
    // would throw on the mismatch.
    JexElementEnum e = only();
    EXPECT_TRUE(std::holds_alternative<Kind>(e)) << element_tag(e);
    return std::holds_alternative<Kind>(e) ? std::get<Kind>(e) : Kind{};
  }
};

TEST_F(ElementsReader, CommonRowAndListsFillTheBase) {
  exec(
      "INSERT INTO elements (id, element_type, x, y, width, height, angle, label, description,"
      " is_visible, seed, version, version_nonce, updated, \"index\", is_plot, is_deleted,"
      " roundness, blending, opacity, instance_id, layer_id, frame_id, z_index, link, locked,"
      " custom_data) VALUES ('r', 'rectangle', 1, 2.5, 3, 4, 0.5, 'L', 'D', 2, -7, 3, 9,"
      " 1700000000000, 'a0', 0, 1, 8, 13, 0.25, 'inst', 'lay', 'fr', 0.1, 'http://x', 1,"
      " '{}');"
      "INSERT INTO element_group_memberships (element_id, group_id, sort_order)"
      " VALUES ('r', 'outer', 1), ('r', 'inner', 0);"
      "INSERT INTO element_block_memberships (element_id, block_id, sort_order)"
      " VALUES ('r', 'b1', 0);"
      "INSERT INTO backgrounds (owner_type, owner_id, sort_order, src)"
      " VALUES ('element', 'r', 1, 'second'), ('element', 'r', 0, 'first');");
  // Both memberships and backgrounds were inserted out of order, so the checks below show that
  // sort_order decides: 'inner' at 0 comes before 'outer' at 1. is_visible was stored as 2 and
  // must still read as true.
  auto e = only_as<JexRectangleElement>();
  const JexElementBase& b = e.base;
  EXPECT_EQ(b.id, "r");
  EXPECT_EQ(b.y, 2.5);
  EXPECT_EQ(b.label, "L");
  EXPECT_EQ(b.description, "D");
  EXPECT_TRUE(b.is_visible);
  EXPECT_EQ(b.seed, -7);
  // This timestamp needs more than 32 bits, unlike the seed, which is held to the 32-bit range.
  EXPECT_EQ(b.updated, 1700000000000);
  EXPECT_EQ(b.index, "a0");
  EXPECT_FALSE(b.is_plot);
  EXPECT_TRUE(b.is_deleted);  // deleted rows are read like all others
  EXPECT_EQ(b.styles.roundness, 8.0);
  EXPECT_EQ(b.styles.blending, 13);
  EXPECT_EQ(b.styles.opacity, 0.25);
  EXPECT_EQ(b.instance_id, "inst");
  EXPECT_EQ(b.layer_id, "lay");
  EXPECT_EQ(b.frame_id, "fr");
  // The stored 0.1 is a double and is narrowed to float, so it must be compared with 0.1f; the
  // double 0.1 would not be equal.
  EXPECT_EQ(b.z_index, 0.1f);
  EXPECT_EQ(b.link, "http://x");
  EXPECT_TRUE(b.locked);
  EXPECT_EQ(b.custom_data, "{}");
  EXPECT_EQ(b.group_ids, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(b.block_ids, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(b.region_ids.empty());
  EXPECT_FALSE(b.bound_elements);  // absent, not empty
  // An element keeps its full list of backgrounds, whereas local state and path overrides take
  // just the first one.
  ASSERT_EQ(b.styles.background.size(), 2u);
  EXPECT_EQ(b.styles.background[0].content.src, "first");
  EXPECT_TRUE(b.styles.stroke.empty());
}

TEST_F(ElementsReader, ElementsComeInZOrderWithBoundElements) {
  // 'top' is inserted first but has z_index 5, so 'bottom' with -1 must come out at position 0.
  // The bound elements are likewise stored in reverse and sorted by sort_order.
  exec(
      "INSERT INTO elements (id, element_type, z_index) VALUES ('top', 'rectangle', 5),"
      " ('bottom', 'embeddable', -1);"
      "INSERT INTO element_bound_elements (element_id, bound_element_id, bound_type, sort_order)"
      " VALUES ('top', 'a2', 'arrow', 1), ('top', 't1', 'text', 0);"
      "INSERT INTO element_embeddable (element_id) VALUES ('bottom');");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 2u);
  EXPECT_EQ(element_tag(doc.elements[0]), "embeddable");
  EXPECT_EQ(element_base(doc.elements[1]).bound_elements,
            (std::vector<BoundElement>{{"t1", "text"}, {"a2", "arrow"}}));
}

TEST_F(ElementsReader, BlendingCodes) {
  // The tested codes 11, 12, 13 and 17 are kept, and values on either side, such as 10 and 18,
  // fall back to 11. NULL stays unset and does not take the fallback.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {{"NULL", std::nullopt},
                                                                       {"13", 13},
                                                                       {"12", 12},
                                                                       {"17", 17},
                                                                       {"11", 11},
                                                                       {"0", 11},
                                                                       {"10", 11},
                                                                       {"18", 11},
                                                                       {"-1", 11}};
  add("r", "rectangle");
  for (const auto& [stored, expected] : cases) {
    exec(std::string("UPDATE elements SET blending = ") + stored);
    EXPECT_EQ(element_base(only()).styles.blending, expected) << stored;
  }
}

TEST_F(ElementsReader, RejectedCommonColumnsFailTheRead) {
  add("r", "rectangle");
  // 2147483648 is one more than the largest signed 32-bit integer. Unlike an unknown blending
  // code, it is not replaced but fails the read.
  exec("UPDATE elements SET seed = 2147483648");
  EXPECT_EQ(read_error(), "sqlite: Integer 2147483648 out of range at index 10");
  // The seed is made valid again in the same statement; otherwise the row would hold two bad
  // columns and the expected error would depend on which is read first.
  exec("UPDATE elements SET seed = 0, custom_data = x'7b7d'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Blob at index: 26, name: custom_data");
}

TEST_F(ElementsReader, PolygonEllipseTextAndImageRows) {
  add("p", "polygon", "INSERT INTO element_polygon (element_id, sides) VALUES ('p', 6);");
  add("e", "ellipse",
      "INSERT INTO element_ellipse (element_id, ratio, start_angle, end_angle, "
      "show_aux_crosshair) VALUES ('e', 0.1, 1, 2.5, 2);");
  // Text align 13 and line spacing type 0 are unknown codes and both read as 10, while vertical
  // align 12 is kept. Auto resize, font family and line height are left out to check their
  // defaults.
  add("t", "text",
      "INSERT INTO element_text (element_id, text, original_text, container_id, text_align, "
      "vertical_align, line_spacing_type, font_size) VALUES ('t', 'hi', 'orig', 'c', 13, 12, 0, "
      "20);");
  // Status 13 falls back to 10. crop_x is set, so a crop exists and its NULL or omitted parts
  // become 0. One filter value is enough for a filter, with the other part filled in as 1.0.
  add("i", "image",
      "INSERT INTO element_image (element_id, file_id, status, scale_x, scale_y, crop_x, crop_y,"
      " filter_brightness) VALUES ('i', 'f', 13, -1, 1, 1.0, NULL, 0.5);");
  // Fixes the reading order as polygon, ellipse, text, image, because the checks below pick
  // elements by position.
  exec(
      "UPDATE elements SET z_index = CASE id WHEN 'p' THEN 0 WHEN 'e' THEN 1 WHEN 't' THEN 2 "
      "ELSE 3 END");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 4u);
  EXPECT_EQ(std::get<JexPolygonElement>(doc.elements[0]).sides, 6);
  const auto& e = std::get<JexEllipseElement>(doc.elements[1]);
  EXPECT_EQ(e.ratio, 0.1f);
  EXPECT_EQ(e.end_angle, 2.5);
  EXPECT_TRUE(e.show_aux_crosshair);
  const auto& t = std::get<JexTextElement>(doc.elements[2]);
  EXPECT_EQ(t.text, "hi");
  EXPECT_EQ(t.original_text, "orig");
  EXPECT_TRUE(t.auto_resize);
  EXPECT_EQ(t.container_id, "c");
  EXPECT_EQ(t.style.text_align, 10);
  EXPECT_EQ(t.style.vertical_align, 12);
  EXPECT_EQ(t.style.line_spacing.type, 10);
  EXPECT_EQ(t.style.font_size, 20.0);
  EXPECT_EQ(t.style.font_family, "Roboto Mono");
  EXPECT_EQ(t.style.line_height, 1.2f);
  const auto& i = std::get<JexImageElement>(doc.elements[3]);
  EXPECT_EQ(i.file_id, "f");
  EXPECT_EQ(i.status, 10);
  EXPECT_EQ(i.scale_flip, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(i.crop, (ImageCrop{1.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(i.filter, (JexImageFilter{0.5f, 1.0f}));
}

TEST_F(ElementsReader, ImageWithoutCropXHasNoCrop) {
  // crop_x alone decides whether there is a crop: with it NULL, the stored crop_y of 5 is dropped.
  // No filter column is set, so the filter is absent too.
  add("i", "image",
      "INSERT INTO element_image (element_id, crop_x, crop_y, status) VALUES ('i', NULL, 5, 11);");
  auto i = only_as<JexImageElement>();
  EXPECT_FALSE(i.crop);
  EXPECT_FALSE(i.filter);
  EXPECT_EQ(i.status, 11);
}

TEST_F(ElementsReader, LinearRowPointsLinesAndBindings) {
  add("l", "line",
      "INSERT INTO element_linear (element_id, last_committed_point_x, "
      "last_committed_point_y, last_committed_point_mirror, start_binding_element_id, "
      "start_binding_focus, start_binding_gap, start_binding_fixed_point_x, "
      "start_binding_point_index, start_binding_head_type, start_binding_head_block_id, "
      "end_binding_element_id, end_binding_focus, wipeout_below, elbowed) VALUES ('l', 1.0, "
      "NULL, 7, 'target', 0.5, 2, 0.25, 3, 25, x'01', NULL, 'junk', 1, 0);"
      "INSERT INTO linear_element_points (element_id, x, y, mirroring, sort_order) VALUES"
      " ('l', 3, 4, NULL, 1), ('l', 1, 2, 12, 0);"
      "INSERT INTO linear_element_lines (element_id, start_index, start_handle_x, "
      "start_handle_y, end_index, end_handle_x, end_handle_y, sort_order) VALUES"
      " ('l', 0, NULL, 4.0, 1, 2.0, NULL, 0);");
  auto l = only_as<JexLinearElement>();
  EXPECT_TRUE(l.wipeout_below);
  // x is present, so the point exists: the NULL y becomes 0 and the unknown mirror code 7 becomes
  // 10.
  EXPECT_EQ(l.linear.last_committed_point, (JexPoint{1.0, 0.0, 10}));
  // A NULL mirroring stays unset here, which differs from an unknown code. The points were
  // inserted in reverse and follow sort_order.
  EXPECT_EQ(l.linear.points, (std::vector<JexPoint>{{1, 2, 12}, {3, 4, std::nullopt}}));
  ASSERT_EQ(l.linear.lines.size(), 1u);
  // The x of a handle decides whether it exists. The start has only y = 4.0 and gets no handle;
  // the end has only x = 2.0 and gets a handle at (2.0, 0.0).
  EXPECT_EQ(l.linear.lines[0].start, (JexLineReference{0, std::nullopt}));
  EXPECT_EQ(l.linear.lines[0].end, (JexLineReference{1, GeometricPoint{2.0, 0.0}}));
  ASSERT_TRUE(l.linear.start_binding);
  const JexPointBinding& s = *l.linear.start_binding;
  EXPECT_EQ(s.element_id, "target");
  EXPECT_EQ(s.focus, 0.5f);
  EXPECT_EQ(s.gap, 2.0);
  // The fixed point has an x of 0.25 but no y in the insert, so y becomes 0. The point index 3
  // likewise gets 0.0 as its second part.
  EXPECT_EQ(s.fixed_point, (GeometricPoint{0.25, 0.0}));
  EXPECT_EQ(s.point, (PointBindingPoint{3, 0.0}));
  // The binding head drops a block id it cannot read and defaults the size.
  EXPECT_EQ(s.head, (JexHead{10, std::nullopt, 1.0}));
  // No element id: no binding, and the unreadable focus is never looked at.
  EXPECT_FALSE(l.linear.end_binding);
}

TEST_F(ElementsReader, ArrowTakesElbowedAndABindingNeedsItsFocus) {
  // A focus of 0 is a real value, not a missing one, so this binding is complete. Head type 24 is
  // a known code and is kept along with its size of 3.5.
  add("a", "arrow",
      "INSERT INTO element_linear (element_id, end_binding_element_id, end_binding_focus, "
      "end_binding_gap, end_binding_head_type, end_binding_head_size, wipeout_below, elbowed) "
      "VALUES ('a', 'x', 0, 1, 24, 3.5, 1, 0);");
  auto a = only_as<JexArrowElement>();
  EXPECT_FALSE(a.elbowed);
  ASSERT_TRUE(a.linear.end_binding);
  EXPECT_EQ(a.linear.end_binding->head, (JexHead{24, std::nullopt, 3.5}));
  // The element id 'x' is still there, so the binding is read and its focus is required. In the
  // line test above, an absent element id made the reader skip an unreadable focus.
  exec("UPDATE element_linear SET end_binding_focus = NULL");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Null at index: 14, name: end_binding_focus");
}

TEST_F(ElementsReader, PathOverridesTakeTheirFirstStylesByDecimalId) {
  // Override ids are integers, but the style tables refer to owners by text, so id -3 must be
  // looked up as '-3', sign included. Background 'a' is inserted between the others and wins
  // through sort_order 0. Override 9 has a stroke but no background, so the two lookups are
  // checked apart.
  add("l", "line",
      "INSERT INTO element_linear (element_id) VALUES ('l');"
      "INSERT INTO linear_path_overrides (id, element_id, sort_order) VALUES (-3, 'l', 0),"
      " (9, 'l', 1);"
      "INSERT INTO linear_path_override_indices (path_override_id, line_index, sort_order)"
      " VALUES (-3, 2, 1), (-3, 0, 0);"
      "INSERT INTO backgrounds (owner_type, owner_id, sort_order, src) VALUES"
      " ('path_override', '-3', 2, 'c'), ('path_override', '-3', 0, 'a'),"
      " ('path_override', '-3', 1, 'b');"
      "INSERT INTO strokes (owner_type, owner_id, src) VALUES ('path_override', '9', 's');");
  auto l = only_as<JexLinearElement>();
  ASSERT_EQ(l.linear.path_overrides.size(), 2u);
  const JexPath& first = l.linear.path_overrides[0];
  // The line indices 2 and 0 were stored with sort orders 1 and 0, so they read as 0, 2.
  EXPECT_EQ(first.line_indices, (std::vector<std::int32_t>{0, 2}));
  ASSERT_TRUE(first.background);
  EXPECT_EQ(first.background->content.src, "a");
  EXPECT_FALSE(first.stroke);
  const JexPath& second = l.linear.path_overrides[1];
  EXPECT_TRUE(second.line_indices.empty());
  EXPECT_FALSE(second.background);
  ASSERT_TRUE(second.stroke);
  EXPECT_EQ(second.stroke->content.src, "s");
}

TEST_F(ElementsReader, FreedrawRowWithItsSubstitutes) {
  // Two floats take 8 bytes, and the two bytes added below make 10. The reader must return the two
  // whole values and drop the rest instead of failing.
  Bytes pressures = blob::encode_f32(std::vector<float>{0.5f, 0.25f});
  pressures.push_back(0xAB);  // a trailing partial value is ignored
  pressures.push_back(0xCD);
  // The bytes are written as two hex digits each, since a blob literal in SQL needs an even number
  // of digits.
  std::string hex;
  for (auto b : pressures) hex += fmt::format("{:02x}", b);
  add("f", "freedraw",
      "INSERT INTO element_freedraw (element_id, size, start_cap, start_taper, start_easing, "
      "end_cap, end_taper, end_easing, pressures, last_committed_point_x, "
      "last_committed_point_y, last_committed_point_mirror, svg_path) VALUES ('f', 3, 0, NULL, "
      "NULL, NULL, 1.5, 'x', x'" +
          hex +
          "', 1.0, NULL, 7, 'M0 0');"
          "INSERT INTO freedraw_element_points (element_id, x, y, mirroring, sort_order) VALUES"
          " ('f', 1, 1, 0, 0);");
  auto f = only_as<JexFreeDrawElement>();
  EXPECT_EQ(f.size, 3.0);
  EXPECT_EQ(f.thinning, 0.6f);
  EXPECT_EQ(f.easing, "easeOutSine");
  // The cap decides whether an end exists. start_cap is 0, so the start exists with cap false, and
  // its NULL taper and easing become 0 and an empty string. end_cap is NULL, so the stored taper
  // of 1.5 and easing 'x' are ignored.
  EXPECT_EQ(f.start, (JexFreeDrawEnds{false, 0.0f, ""}));
  EXPECT_FALSE(f.end);
  EXPECT_EQ(f.pressures, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_TRUE(f.simulate_pressure);
  EXPECT_EQ(f.last_committed_point, (JexPoint{1.0, 0.0, 10}));
  EXPECT_EQ(f.svg_path, "M0 0");
  // The mirroring code 0 is unknown and reads as 10, as the 7 of the last committed point does.
  EXPECT_EQ(f.points, (std::vector<JexPoint>{{1, 1, 10}}));
}

TEST_F(ElementsReader, FreedrawPressuresAndLastPoint) {
  struct Case {
    const char* pressures;
    std::size_t count;
  };
  add("f", "freedraw", "INSERT INTO element_freedraw (element_id) VALUES ('f');");
  // NULL, three bytes (less than one 4-byte float) and an empty blob all read as no pressures,
  // without an error.
  for (const Case c : {Case{"NULL", 0}, Case{"x'000000'", 0}, Case{"x''", 0}}) {
    exec(std::string("UPDATE element_freedraw SET pressures = ") + c.pressures);
    EXPECT_EQ(only_as<JexFreeDrawElement>().pressures.size(), c.count) << c.pressures;
  }
  // As with lines, x decides whether the last committed point exists: y = 4 and mirror 11 are both
  // usable, yet no point is returned.
  exec(
      "UPDATE element_freedraw SET pressures = NULL, last_committed_point_x = NULL, "
      "last_committed_point_y = 4, last_committed_point_mirror = 11");
  EXPECT_FALSE(only_as<JexFreeDrawElement>().last_committed_point);
  // Leniency covers the length of the blob, not its type: text in this column fails the read.
  exec("UPDATE element_freedraw SET pressures = 'text'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 11, name: pressures");
}

TEST_F(ElementsReader, FramePlotPdfDocAndModelRows) {
  // Shared start of the insert for frame and plot. The values appended to it must keep this column
  // order, from label to label_visible.
  const char* stack =
      "INSERT INTO element_stack_properties (element_id, label, description, is_collapsed, "
      "is_plot, is_visible, locked, opacity, clip, label_visible) VALUES ";
  add("fr", "frame", std::string(stack) + "('fr', 'S', 'd', 1, 0, 1, 1, 0.5, 1, 0);");
  // A plot needs two rows of its own, one for the stack properties and one for the margins.
  add("pl", "plot",
      std::string(stack) +
          "('pl', 'P', NULL, 0, 1, 1, 0, 1, 0, 1);"
          "INSERT INTO element_plot (element_id, margin_top, margin_right, margin_bottom, "
          "margin_left) VALUES ('pl', 1, 2, 3, 4);");
  // The pdf and doc kinds store file id and grid in the same table, so they share this prefix. A
  // doc also needs its element_doc row, while the referenced files are a sorted list.
  const char* grid =
      "INSERT INTO document_grid_config (element_id, file_id, grid_columns, grid_gap_x, "
      "grid_gap_y, grid_first_page_alone, grid_scale) VALUES ";
  add("pd", "pdf", std::string(grid) + "('pd', 'pdf-file', 2, 1.5, 2.5, 1, 0.5);");
  add("dc", "doc",
      std::string(grid) +
          "('dc', NULL, 1, 0, 0, 0, 1);"
          "INSERT INTO element_doc (element_id, text) VALUES ('dc', '# doc');"
          "INSERT INTO doc_element_referenced_files (element_id, file_id, sort_order)"
          " VALUES ('dc', 'r2', 1), ('dc', 'r1', 0);");
  add("md", "model",
      "INSERT INTO element_model (element_id, model_type, code, thumbnail) VALUES ('md', "
      "'PYTHON', 'print()', x'ff');"
      "INSERT INTO model_element_files (element_id, file_id, sort_order) VALUES ('md', 'm1', 0);");
  // Sets the reading order for the checks by position, and gives every element the same label so
  // that it can be told from the stack labels 'S' and 'P'.
  exec(
      "UPDATE elements SET z_index = CASE id WHEN 'fr' THEN 0 WHEN 'pl' THEN 1 WHEN 'pd' THEN 2"
      " WHEN 'dc' THEN 3 ELSE 4 END, label = 'own label'");
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 5u);
  const auto& fr = std::get<JexFrameElement>(doc.elements[0]);
  EXPECT_EQ(fr.stack.stack_base, (JexStackBase{"S", "d", true, false, true, true, 0.5}));
  EXPECT_TRUE(fr.stack.clip);
  EXPECT_FALSE(fr.stack.label_visible);
  EXPECT_EQ(fr.stack.base.label, "own label");  // kept apart from the stack base
  const auto& pl = std::get<JexPlotElement>(doc.elements[1]);
  EXPECT_EQ(pl.layout.margins, (Margins{1, 2, 3, 4}));
  EXPECT_TRUE(pl.stack.label_visible);
  const auto& pd = std::get<JexPdfElement>(doc.elements[2]);
  EXPECT_EQ(pd.file_id, "pdf-file");
  EXPECT_EQ(pd.grid_config, (DocumentGridConfig{2, 1.5, 2.5, true, 0.5}));
  const auto& dc = std::get<JexDocElement>(doc.elements[3]);
  EXPECT_EQ(dc.text, "# doc");
  // A doc may have no file: the NULL file_id stays unset, while the grid values of the same row
  // are still used.
  EXPECT_FALSE(dc.file_id);
  EXPECT_EQ(dc.referenced_file_ids, (std::vector<std::string>{"r1", "r2"}));
  const auto& md = std::get<JexModelElement>(doc.elements[4]);
  EXPECT_EQ(md.model_type, "PYTHON");
  EXPECT_EQ(md.code, "print()");
  EXPECT_EQ(md.thumbnail, (Bytes{0xff}));
  EXPECT_EQ(md.file_ids, (std::vector<std::string>{"m1"}));
  EXPECT_FALSE(md.viewer_state);
}

TEST_F(ElementsReader, TableWithoutGridRowFallsBack) {
  // A table without a grid row reads as one column, no gaps, scale 1 and no file. The pdf and doc
  // kinds fail in the same situation, as KindWithoutItsOwnRowFailsTheRead shows.
  add("t", "table");
  auto t = only_as<JexTableElement>();
  EXPECT_FALSE(t.file_id);
  EXPECT_EQ(t.grid_config, (DocumentGridConfig{1, 0.0, 0.0, false, 1.0}));
  exec(
      "INSERT INTO document_grid_config (element_id, file_id, grid_columns, grid_gap_x, "
      "grid_gap_y, grid_first_page_alone, grid_scale) VALUES ('t', 'f', 3, 1, 1, 0, 2);");
  auto with_grid = only_as<JexTableElement>();
  EXPECT_EQ(with_grid.file_id, "f");
  EXPECT_EQ(with_grid.grid_config.columns, 3);
}

TEST_F(ElementsReader, KindWithoutItsOwnRowFailsTheRead) {
  // An empty string means that only the common row is stored. Plot and doc read from two tables,
  // so they also get cases where the first row is present: the plot has its stack row but no
  // margins, and the second doc has its grid row but no text row.
  const std::pair<const char*, const char*> cases[] = {
      {"polygon", ""},
      {"ellipse", ""},
      {"text", ""},
      {"image", ""},
      {"line", ""},
      {"arrow", ""},
      {"freedraw", ""},
      {"frame", ""},
      {"plot",
       "INSERT INTO element_stack_properties (element_id, label, opacity) VALUES ('x', '', 1);"},
      {"pdf", ""},
      {"doc", ""},
      {"doc",
       "INSERT INTO document_grid_config (element_id, grid_columns, grid_gap_x, grid_gap_y, "
       "grid_first_page_alone, grid_scale) VALUES ('x', 1, 0, 0, 0, 1);"},
      {"model", ""},
  };
  for (const auto& [type, extra] : cases) {
    // The id 'x' is reused, so the element must go before the next add. Stack and grid rows are
    // cleared too, or one left by an earlier case could satisfy a later one and hide its missing
    // row.
    exec(
        "DELETE FROM elements; DELETE FROM element_stack_properties; "
        "DELETE FROM document_grid_config;");
    add("x", type, extra);
    EXPECT_EQ(read_error(), "sqlite: Query returned no rows") << type;
  }
}

TEST_F(ElementsReader, UnknownElementTypeIsCaseSensitive) {
  // The stored name is 'rectangle' in lower case. A capital letter makes it an unknown type, which
  // is an invalid data error rather than a sqlite one.
  add("x", "Rectangle");
  EXPECT_EQ(read_error(), "invalid data: unknown element type: Rectangle");
}

}  // namespace
}  // namespace jex::reader_test
