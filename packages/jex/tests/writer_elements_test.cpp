// Elements of every kind: the base row, memberships and bound elements, and the satellite
// rows of each kind (including lines, arrows, freehand drawings, containers, document and
// model elements).
#include "sqlite/blob_codec.h"
#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// Both helpers place the given elements in an otherwise minimal document. Each write clears the
// tables first, so a test can call them several times on one database and see only the rows of the
// latest successful call.
class WriterElementsTest : public WriterTest {
 protected:
  void write_elements(std::vector<JexElementEnum> elements) {
    ExportedDataState doc = testing::minimal_document();
    doc.elements = std::move(elements);
    write_ok(doc);
  }
  // Returns the text of the error for a document that is expected to fail.
  std::string write_elements_error(std::vector<JexElementEnum> elements) {
    ExportedDataState doc = testing::minimal_document();
    doc.elements = std::move(elements);
    return write_error(doc);
  }
};

TEST_F(WriterElementsTest, EachKindFillsItsSatelliteTables) {
  // Indexed by element kind, so the order has to match kElementTags and element_of_kind. Each
  // entry lists the non-empty tables in alphabetical order with their row counts. Kind 0 has no
  // table of its own. Kinds 4, 5 and 13 share document_grid_config, and kinds 11 and 12 share
  // element_stack_properties.
  const char* const expected[15] = {
      "elements=1 jex_document=1",
      "element_polygon=1 elements=1 jex_document=1",
      "element_ellipse=1 elements=1 jex_document=1",
      "element_embeddable=1 elements=1 jex_document=1",
      "document_grid_config=1 element_pdf=1 elements=1 jex_document=1",
      "document_grid_config=1 element_table=1 elements=1 jex_document=1",
      "element_image=1 elements=1 jex_document=1",
      "element_text=1 elements=1 jex_document=1",
      "element_linear=1 elements=1 jex_document=1 linear_element_lines=1 linear_element_points=2",
      "element_linear=1 elements=1 jex_document=1 linear_element_points=2",
      "element_freedraw=1 elements=1 freedraw_element_points=3 jex_document=1",
      "element_frame=1 element_stack_properties=1 elements=1 jex_document=1",
      "element_plot=1 element_stack_properties=1 elements=1 jex_document=1",
      "doc_element_referenced_files=2 document_grid_config=1 element_doc=1 elements=1 "
      "jex_document=1",
      "element_model=1 elements=1 jex_document=1 model_element_files=1 model_viewer_state=1",
  };
  for (std::size_t kind = 0; kind < 15; ++kind) {
    write_elements({testing::element_of_kind(kind)});
    // Comparing the complete list also catches rows written to a table that does not belong to the
    // kind.
    EXPECT_EQ(non_empty_tables(), expected[kind]) << kElementTags[kind];
    EXPECT_EQ(rows("SELECT element_type FROM elements"), kElementTags[kind]);
  }
}

// Written together, the kinds must also have distinct ids, since a repeated one would fail on
// elements.id.
TEST_F(WriterElementsTest, AllFifteenKindsTogetherPassTheDatabaseChecks) {
  std::vector<JexElementEnum> all;
  for (std::size_t kind = 0; kind < 15; ++kind) all.push_back(testing::element_of_kind(kind));
  write_elements(all);
  EXPECT_EQ(count("elements"), 15);
  EXPECT_EQ(rows("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(rows("PRAGMA foreign_key_check"), "");
}

TEST_F(WriterElementsTest, StoresEveryBaseColumn) {
  JexElementBase b = testing::element_base_with_id("e1");
  b.x = 1.5;
  b.y = -2;
  b.width = 30;
  b.height = 40;
  b.angle = 0.25;
  b.label = "label";
  b.description = "desc";
  b.seed = 7;
  b.version = 3;
  b.version_nonce = -9;
  // This value does not fit in 32 bits, so it would come back changed if it were bound as a plain
  // int.
  b.updated = 1700000000123;
  b.index = "a0";
  b.is_plot = true;
  b.is_deleted = true;
  b.styles.roundness = 2;
  // Stored as its number, which is the 12 in the expected row.
  b.styles.blending = blending::kScreen;
  b.styles.opacity = 0.5;
  b.instance_id = "inst";
  b.layer_id = "layer";
  b.frame_id = "frame";
  b.z_index = 3.0f;
  b.link = "https://example.test";
  b.locked = true;
  // The JSON text comes back with its spaces in place, so it is stored as given and not parsed and
  // printed again.
  b.custom_data = R"({"k": [1, 2]})";
  write_elements({JexRectangleElement{b}});
  // The columns are named one by one, so the check does not depend on their order in the table.
  // The value of is_visible is the only one here, besides the element type, that the test does not
  // set itself; it comes from the base helper.
  EXPECT_EQ(rows("SELECT id, element_type, x, y, width, height, angle, label, description, "
                 "is_visible, seed, version, version_nonce, updated, \"index\", is_plot, "
                 "is_deleted, roundness, blending, opacity, instance_id, layer_id, frame_id, "
                 "z_index, link, locked, custom_data FROM elements"),
            "e1|rectangle|1.5|-2.0|30.0|40.0|0.25|label|desc|1|7|3|-9|1700000000123|a0|1|1|2.0|"
            "12|0.5|inst|layer|frame|3.0|https://example.test|1|{\"k\": [1, 2]}");

  // Absent optional fields are NULL.
  write_elements({JexRectangleElement{testing::element_base_with_id("e2")}});
  EXPECT_EQ(rows("SELECT description, \"index\", blending, instance_id, layer_id, frame_id, "
                 "link, custom_data FROM elements"),
            "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
}

TEST_F(WriterElementsTest, StoresMembershipsAndBoundElementsInListOrder) {
  JexElementBase b = testing::element_base_with_id("e");
  b.group_ids = {"inner", "outer"};
  b.block_ids = {"blk"};
  // Deliberately not in alphabetical order: r2 must get position 0 and r1 position 1, which shows
  // that sort_order is the list index and not a sorted rank.
  b.region_ids = {"r2", "r1"};
  b.bound_elements = std::vector<BoundElement>{{"arrow-1", "arrow"}, {"text-1", "text"}};
  write_elements({JexRectangleElement{b}});
  EXPECT_EQ(rows("SELECT group_id, sort_order FROM element_group_memberships ORDER BY sort_order"),
            "inner|0;outer|1");
  EXPECT_EQ(rows("SELECT block_id, sort_order FROM element_block_memberships"), "blk|0");
  EXPECT_EQ(rows("SELECT region_id, sort_order FROM element_region_memberships ORDER BY "
                 "sort_order"),
            "r2|0;r1|1");
  EXPECT_EQ(rows("SELECT bound_element_id, bound_type, sort_order FROM element_bound_elements "
                 "ORDER BY sort_order"),
            "arrow-1|arrow|0;text-1|text|1");

  // Absent and empty bound-element lists both give no rows.
  b.bound_elements = std::vector<BoundElement>{};
  JexElementBase c = testing::element_base_with_id("f");
  // Element e has a present but empty list and element f has none at all. They need different ids
  // to be written in one document.
  write_elements({JexRectangleElement{b}, JexRectangleElement{c}});
  EXPECT_EQ(count("element_bound_elements"), 0);
}

TEST_F(WriterElementsTest, RepeatedIdsInOneElementsListsFailWithTheUniqueError) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(JexElementBase&);
    const char* error;
  };
  const Case cases[] = {
      {"group",
       [](JexElementBase& b) {
         b.group_ids = {"g", "g"};
       },
       "sqlite: UNIQUE constraint failed: element_group_memberships.element_id, "
       "element_group_memberships.group_id"},
      {"block",
       [](JexElementBase& b) {
         b.block_ids = {"k", "k"};
       },
       "sqlite: UNIQUE constraint failed: element_block_memberships.element_id, "
       "element_block_memberships.block_id"},
      {"region",
       [](JexElementBase& b) {
         b.region_ids = {"r", "r"};
       },
       "sqlite: UNIQUE constraint failed: element_region_memberships.element_id, "
       "element_region_memberships.region_id"},
      {"bound",
       [](JexElementBase& b) {
         // The two entries differ in type and still collide, because the key is the pair of
         // element id and bound element id; the type is not part of it.
         b.bound_elements = std::vector<BoundElement>{{"x", "arrow"}, {"x", "text"}};
       },
       "sqlite: UNIQUE constraint failed: element_bound_elements.element_id, "
       "element_bound_elements.bound_element_id"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh base, so the repeated list of one case cannot be what fails
    // the next.
    JexElementBase b = testing::element_base_with_id("e");
    c.edit(b);
    EXPECT_EQ(write_elements_error({JexRectangleElement{b}}), c.error) << c.name;
    // The element row is inserted in the same transaction as its lists, so it has to disappear
    // when one of them fails.
    EXPECT_EQ(count("elements"), 0) << c.name;
  }
}

TEST_F(WriterElementsTest, ImageKeepsTwoScaleNumbersAndFlattensCropAndFilter) {
  struct Case {
    std::vector<double> scale_flip;
    const char* scales;
  };
  // A missing scale number becomes 1.0 and anything past the second is dropped: {-1} gives -1 and
  // 1, the empty list gives 1 and 1, and {2, 3, 4} gives 2 and 3.
  for (const Case& c : {Case{{-1}, "-1.0|1.0"}, Case{{}, "1.0|1.0"}, Case{{2, 3, 4}, "2.0|3.0"}}) {
    auto image = testing::element<JexImageElement>(testing::element_base_with_id("img"));
    image.scale_flip = c.scale_flip;
    write_elements({image});
    EXPECT_EQ(rows("SELECT scale_x, scale_y FROM element_image"), c.scales);
  }
  // This reads the image of the last pass. An absent crop leaves all six of its columns NULL and
  // an absent filter both of its own; the status is still stored, as 10.
  EXPECT_EQ(rows("SELECT file_id, status, crop_x, crop_y, crop_width, crop_height, "
                 "crop_natural_width, crop_natural_height, filter_brightness, filter_contrast "
                 "FROM element_image"),
            "NULL|10|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");

  auto image = testing::element<JexImageElement>(testing::element_base_with_id("img"));
  image.file_id = "f1";
  image.status = image_status::kSaved;
  // The six different numbers show that no two crop columns are swapped.
  image.crop = ImageCrop{1, 2, 3, 4, 5, 6};
  // Both values are exact in binary, so widening them from float to double leaves the printed text
  // unchanged.
  image.filter = JexImageFilter{0.5f, 1.25f};
  write_elements({image});
  EXPECT_EQ(rows("SELECT file_id, status, crop_x, crop_y, crop_width, crop_height, "
                 "crop_natural_width, crop_natural_height, filter_brightness, filter_contrast "
                 "FROM element_image"),
            "f1|11|1.0|2.0|3.0|4.0|5.0|6.0|0.5|1.25");
}

TEST_F(WriterElementsTest, TextFlattensItsStyle) {
  auto text = testing::element<JexTextElement>(testing::element_base_with_id("t"));
  text.text = "{{name}}";
  text.original_text = "orig";
  text.auto_resize = true;
  text.container_id = "box";
  // The line spacing starts with a value but no type, so line_spacing_type has to be NULL while
  // line_spacing_value holds 1.5. Right and bottom alignment are both stored as 12, each in its
  // own column.
  text.style = JexTextStyle{false,
                            "Inter",
                            "Noto",
                            text_align::kRight,
                            vertical_align::kBottom,
                            1.25f,
                            LineSpacing{1.5, std::nullopt},
                            0.1,
                            24,
                            0.75f,
                            true,
                            false};
  write_elements({text});
  // SELECT * ties the expected text to the column order of the table. Adding or moving a column
  // means changing this string as well.
  EXPECT_EQ(rows("SELECT * FROM element_text"),
            "t|{{name}}|orig|1|box|0|Inter|Noto|12|12|1.25|1.5|NULL|0.1|24.0|0.75|1|0");
  // Only the type changes here; the value beside it must stay 1.5.
  text.style.line_spacing.type = line_spacing_type::kExactly;
  write_elements({text});
  EXPECT_EQ(rows("SELECT line_spacing_value, line_spacing_type FROM element_text"), "1.5|11");
}

TEST_F(WriterElementsTest, PolygonAndEllipseRows) {
  // The 0.5f is exact in single precision and 0.1 is already a double, so both print as short
  // decimals.
  JexEllipseElement ellipse{testing::element_base_with_id("el"), 0.5f, 0.1, 3.0, true};
  write_elements({JexPolygonElement{testing::element_base_with_id("p"), 8}, ellipse});
  EXPECT_EQ(rows("SELECT * FROM element_polygon"), "p|8");
  EXPECT_EQ(rows("SELECT * FROM element_ellipse"), "el|0.5|0.1|3.0|1");
}

TEST_F(WriterElementsTest, LineWithoutBindingsStoresNullBindingsAndItsWipeoutFlag) {
  JexLinearElement line;
  line.linear.base = testing::element_base_with_id("l");
  line.wipeout_below = true;
  write_elements({line});
  // The 23 NULLs are three columns for the last committed point and ten for each of the two
  // bindings. The final pair holds the wipeout flag and the elbowed flag; a line sets the first
  // and leaves the second at 0.
  EXPECT_EQ(rows("SELECT * FROM element_linear"),
            "l|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|"
            "NULL|NULL|NULL|NULL|NULL|NULL|NULL|1|0");
}

TEST_F(WriterElementsTest, ArrowFlattensBindingsHeadsAndTheLastCommittedPoint) {
  JexArrowElement arrow;
  arrow.linear.base = testing::element_base_with_id("a");
  arrow.elbowed = true;
  // The mirroring mode is stored as its number, 12, next to the two coordinates.
  arrow.linear.last_committed_point = JexPoint{7, 8, bezier_mirroring::kAngleLength};
  // The start binding has both optional points and a head with nothing but a size, so its head
  // columns read NULL, NULL, 12.0.
  JexPointBinding start{"box",
                        0.25f,
                        4,
                        GeometricPoint{0.5, 1},
                        PointBindingPoint{2, -0.5},
                        JexHead{std::nullopt, std::nullopt, 12}};
  // The end binding is the opposite case: no points but a complete head. Its zero is stored as
  // 0.0, not as NULL, so zero and absent stay distinct.
  JexPointBinding end{
      "circle",     -1.0f,        0,
      std::nullopt, std::nullopt, JexHead{line_head::kTriangle, std::string("blk"), 3}};
  arrow.linear.start_binding = start;
  arrow.linear.end_binding = end;
  write_elements({arrow});
  // Arrows use the same table as lines. Here the last two columns are 0 and 1: no wipeout flag,
  // but elbowed.
  EXPECT_EQ(rows("SELECT * FROM element_linear"),
            "a|7.0|8.0|12|box|0.25|4.0|0.5|1.0|2|-0.5|NULL|NULL|12.0|circle|-1.0|0.0|NULL|NULL|"
            "NULL|NULL|14|blk|3.0|0|1");
}

TEST_F(WriterElementsTest, StoresPointsLinesAndIndicesAsGivenWithoutCheckingThem) {
  JexLinearElement line;
  line.linear.base = testing::element_base_with_id("l");
  line.linear.points = {JexPoint{1, 2, std::nullopt}};
  // Indices that point nowhere are stored as they are.
  line.linear.lines = {JexLine{{99, std::nullopt}, {-4, GeometricPoint{3, 4}}}};
  JexPath path;
  // The same holds for line indices: both values are out of range for a single line, and both keep
  // their position in the list.
  path.line_indices = {1000, -1};
  line.linear.path_overrides = {path};
  write_elements({line});
  EXPECT_EQ(rows("SELECT * FROM linear_element_points"), "l|0|1.0|2.0|NULL");
  EXPECT_EQ(rows("SELECT * FROM linear_element_lines"), "l|0|99|NULL|NULL|-4|3.0|4.0");
  EXPECT_EQ(rows("SELECT sort_order, line_index FROM linear_path_override_indices ORDER BY "
                 "sort_order"),
            "0|1000;1|-1");
}

TEST_F(WriterElementsTest, PathOverridesTakeTheirKeysFromTheDatabase) {
  // The log shows the order across the two tables and also which owner id each row was given.
  log_inserts_into({"strokes", "backgrounds"});
  JexLinearElement line;
  line.linear.base = testing::element_base_with_id("l");
  JexPath first;
  first.line_indices = {0};
  first.background = testing::fill("#111111");
  first.stroke = testing::stroke("#222222");
  // This override has no fill, so only a stroke row may refer to key 2.
  JexPath second;
  second.line_indices = {1, 2};
  second.stroke = testing::stroke("#333333");
  line.linear.path_overrides = {first, second};
  write_elements({line});
  // The ids 1 and 2 are assigned on insert, so an override's row must exist before its indices,
  // fill and stroke can point to it. The sort order counts from 0 separately from the id.
  EXPECT_EQ(rows("SELECT id, element_id, sort_order FROM linear_path_overrides ORDER BY id"),
            "1|l|0;2|l|1");
  EXPECT_EQ(rows("SELECT path_override_id, sort_order, line_index FROM "
                 "linear_path_override_indices ORDER BY path_override_id, sort_order"),
            "1|0|0;2|0|1;2|1|2");
  // For each override the fill is written before the stroke.
  EXPECT_EQ(insert_log(),
            "backgrounds path_override/1;strokes path_override/1;strokes path_override/2");
}

// The pressures blob is the float form of the number list: 0.5f gives 0000003f and 1.0f gives
// 0000803f, each low byte first.
TEST_F(WriterElementsTest, FreedrawPacksPressuresAsFloatsAndFlattensItsEnds) {
  auto draw = testing::element<JexFreeDrawElement>(testing::element_base_with_id("d"));
  draw.size = 3;
  draw.thinning = 0.6f;
  draw.easing = "linear";
  draw.pressures = {0.5f, 1.0f};
  // Only the start is set. Its three parts fill the start columns, while the end columns stay
  // NULL.
  draw.start = JexFreeDrawEnds{true, 0.25f, "easeIn"};
  draw.simulate_pressure = true;
  draw.last_committed_point = JexPoint{1, 2, std::nullopt};
  draw.svg_path = "M0 0";
  write_elements({draw});
  EXPECT_EQ(rows("SELECT size, easing, start_cap, start_taper, start_easing, end_cap, end_taper, "
                 "end_easing, pressures, simulate_pressure, last_committed_point_x, "
                 "last_committed_point_y, last_committed_point_mirror, svg_path FROM "
                 "element_freedraw"),
            "3.0|linear|1|0.25|easeIn|NULL|NULL|NULL|x'0000003f0000803f'|1|1.0|2.0|NULL|M0 0");
  // The 32-bit thinning is stored widened, bit for bit.
  EXPECT_EQ(rows("SELECT printf('%.17g', thinning) FROM element_freedraw"), "0.6000000238418579");

  // An empty pressure list is stored as NULL and not as a blob of length zero. Taking the start
  // away as well shows that its columns return to NULL.
  draw.pressures.clear();
  draw.start.reset();
  write_elements({draw});
  EXPECT_EQ(rows("SELECT pressures, start_cap, start_taper, start_easing FROM element_freedraw"),
            "NULL|NULL|NULL|NULL");
}

TEST_F(WriterElementsTest, FramesAndPlotsStoreStackPropertiesAndMargins) {
  // The two flags at the end are true and false, and they become the last two columns of the
  // plot's stack row. The frame below has them the other way round, so swapped columns would show.
  auto plot = testing::element<JexPlotElement>(JexStackElementBase{
      testing::element_base_with_id("p"), testing::stack_base("Sheet"), true, false});
  plot.stack.stack_base.description = "A1";
  plot.layout.margins = Margins{10, 20, 30, 40};
  // Kind 11 is the frame, with the id frame-1. Both kinds put their stack properties in one table,
  // told apart by element id.
  write_elements({plot, testing::element_of_kind(11)});
  EXPECT_EQ(rows("SELECT * FROM element_stack_properties ORDER BY element_id"),
            "frame-1|frame|NULL|0|0|1|0|1.0|0|1;p|Sheet|A1|0|0|1|0|1.0|1|0");
  // The margins are four different numbers, which fixes the order of their columns.
  EXPECT_EQ(rows("SELECT * FROM element_plot"), "p|10.0|20.0|30.0|40.0");
  EXPECT_EQ(rows("SELECT * FROM element_frame"), "frame-1");
}

TEST_F(WriterElementsTest, GridElementsShareTheGridConfigRow) {
  // This PDF element has no file, so the file column is NULL while the grid settings beside it are
  // still stored.
  JexPdfElement pdf{testing::element_base_with_id("pdf"), std::nullopt,
                    DocumentGridConfig{2, 5, 6, true, 0.5}};
  auto doc = testing::element<JexDocElement>(testing::element_base_with_id("doc"));
  doc.file_id = "md";
  doc.text = "body";
  doc.referenced_file_ids = {"a", "b", "a", "c"};
  write_elements({pdf, doc});
  // The file id is kept in this shared row and not in the element's own table, which is why
  // element_pdf below holds nothing but the id. The doc element leaves its grid at the defaults
  // and still gets a row, filled with zeros.
  EXPECT_EQ(rows("SELECT * FROM document_grid_config ORDER BY element_id"),
            "doc|md|0|0.0|0.0|0|0.0;pdf|NULL|2|5.0|6.0|1|0.5");
  EXPECT_EQ(rows("SELECT * FROM element_pdf"), "pdf");
  EXPECT_EQ(rows("SELECT * FROM element_doc"), "doc|body");
  // A repeated file id is stored once, at its first position; later positions keep theirs.
  EXPECT_EQ(rows("SELECT file_id, sort_order FROM doc_element_referenced_files ORDER BY "
                 "sort_order"),
            "a|0;b|1;c|3");
}

TEST_F(WriterElementsTest, ModelStoresFilesAndAViewerStateOnlyWhenPresent) {
  auto model = testing::element<JexModelElement>(testing::element_base_with_id("m"));
  // The second s is skipped but still uses up position 1, so t is stored with position 2 and the
  // numbers have a gap.
  model.file_ids = {"s", "s", "t"};
  write_elements({model});
  EXPECT_EQ(rows("SELECT * FROM element_model"), "m|NULL|NULL|NULL");
  EXPECT_EQ(rows("SELECT file_id, sort_order FROM model_element_files ORDER BY sort_order"),
            "s|0;t|2");
  // Without a viewer state there must be no row at all, not a row of defaults.
  EXPECT_EQ(count("model_viewer_state"), 0);

  model.code = "print(1)";
  model.thumbnail = Bytes{1, 2};
  // A viewer state left at its defaults still counts as present and gives one row, which names the
  // element as its owner by type and id.
  model.viewer_state = Viewer3DState{};
  write_elements({model});
  EXPECT_EQ(rows("SELECT code, thumbnail FROM element_model"), "print(1)|x'0102'");
  EXPECT_EQ(rows("SELECT owner_type, owner_id FROM model_viewer_state"), "element|m");
}

TEST_F(WriterElementsTest, ElementFillsAndStrokesCountTheirSortOrderFromZero) {
  JexElementBase b = testing::element_base_with_id("e");
  // Three fills and one stroke on the same element: the stroke must get position 0, not 3, because
  // each list counts on its own.
  b.styles.background = {testing::fill("a"), testing::fill("b"), testing::fill("c")};
  b.styles.stroke = {testing::stroke("s")};
  write_elements({JexRectangleElement{b}});
  // Ordering by id gives the order of insertion, so this also shows that the fills go in one after
  // another as listed.
  EXPECT_EQ(rows("SELECT owner_type, owner_id, sort_order, src FROM backgrounds ORDER BY id"),
            "element|e|0|a;element|e|1|b;element|e|2|c");
  EXPECT_EQ(rows("SELECT owner_type, owner_id, sort_order, src FROM strokes"), "element|e|0|s");
}

}  // namespace
}  // namespace jex
