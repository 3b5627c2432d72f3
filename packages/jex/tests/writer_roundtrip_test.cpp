// What the writer stores reads back equal through the document reader, for a document that
// uses every table group; a JSON number as custom data or localisation survives the NUMERIC
// affinity of its JSONB column; and the written file passes Python's sqlite3 checks.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "reader/document_reader.h"
#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// Used both for the elements and for the current stroke of the local state, so the same values
// must survive under two kinds of owner.
ElementStroke rich_stroke() {
  ElementStroke s = testing::stroke("#123456");
  s.content.preference = element_content_pref::kHatch;
  // The horizontal offset is absent between values that are set. It has to come back absent, not
  // as 0.
  s.content.tiling = TilingProperties{25.0f, 0.5, 1.0, std::nullopt, 2.0};
  // The two pattern lines differ in what they leave out. The first origin has no mirroring while
  // the second has an explicit kNone, and the second line has an empty dash list, which is stored
  // as NULL and must read back as an empty list.
  s.content.hatch = JexHatchStyle{
      hatch_style::kIgnore,
      "custom",
      1.5f,
      0.25,
      JexPoint{1, 2, bezier_mirroring::kAngle},
      true,
      CustomHatchPattern{
          "net",
          std::string("crossed"),
          {HatchPatternLine{0.5, JexPoint{0, 1, std::nullopt}, {1, 2}, {3, 1}},
           HatchPatternLine{1.5, JexPoint{2, 3, bezier_mirroring::kNone}, {4, 5}, {}}}}};
  s.content.image_filter = JexImageFilter{0.5f, 0.75f};
  s.width = 3;
  s.style = StrokeStyle{stroke_preference::kCustom,
                        stroke_cap::kRound,
                        stroke_join::kMiter,
                        std::vector<double>{4, 2},
                        std::string("inst"),
                        stroke_cap::kButt,
                        8.0};
  s.placement = stroke_placement::kInside;
  s.stroke_sides = StrokeSides{stroke_side_preference::kCustom, std::vector<double>{1, 2, 3, 4}};
  return s;
}

// Supplies the viewer state of both the model element and the issue anchor. Clip plane x has a
// normal and the other two do not, so present and absent normals are read back from the same row.
Viewer3DState rich_viewer() {
  Viewer3DState v;
  v.camera = Viewer3DCamera{"orbit", false, "Z",  {1, 2, 3}, {0, 0, 0, 1}, {0, 0, 0},
                            1.5,     1.0f,  0.5f, 2.0f,      false};
  // Chooses the per-plane form of the grid instead of the single on/off value, so the reader has
  // to restore the right alternative and not just the numbers.
  v.display.grid = Viewer3DGridPlanes{true, false, true};
  v.material = Viewer3DMaterial{0.5f, 0.25f, 1.0f, 0xFF8800u, 0.5f, 0.75f};
  v.clipping.x = Viewer3DClipPlane{true, 2.5, std::array<double, 3>{1, 0, 0}};
  v.zebra = Viewer3DZebra{true, 10, 0.5, "grayscale", 0.5f, "reflection"};
  return v;
}

// Every kind, with z-indexes in list order (the reader orders elements by z-index).
std::vector<JexElementEnum> all_kinds() {
  std::vector<JexElementEnum> out;
  // The bound and the positions used below depend on the order of the element kinds: 6 must be an
  // image, 9 an arrow, 10 a free drawing and 14 a model. If the order changes, std::get throws
  // std::bad_variant_access.
  for (std::size_t kind = 0; kind < 15; ++kind) {
    JexElementEnum e = testing::element_of_kind(kind);
    JexElementBase& b = element_base(e);
    b.z_index = static_cast<float>(kind);
    b.label = "element " + std::to_string(kind);
    b.description = "about " + std::to_string(kind);
    // This group id and the layer id below match the containers that rich_document creates, so the
    // two functions have to change together.
    b.group_ids = {"g1"};
    b.layer_id = "layer-a";
    b.styles.background = {testing::fill("#fff")};
    b.styles.stroke = {rich_stroke()};
    b.bound_elements = std::vector<BoundElement>{{"arrow-1", "arrow"}};
    b.custom_data = R"({"tag":"x"})";
    out.push_back(std::move(e));
  }
  // The references taken from here on point into the vector. They stay valid because nothing is
  // appended after the loop.
  auto& arrow = std::get<JexArrowElement>(out[9]);
  arrow.linear.start_binding = JexPointBinding{"rectangle-1",
                                               0.5f,
                                               2,
                                               GeometricPoint{0.25, 0.75},
                                               PointBindingPoint{1, 0.5},
                                               JexHead{line_head::kCircle, std::nullopt, 6}};
  arrow.linear.last_committed_point = JexPoint{5, 5, std::nullopt};
  JexPath path;
  path.line_indices = {0};
  path.background = testing::fill("#abc");
  path.stroke = testing::stroke("#def");
  arrow.linear.path_overrides = {path};
  auto& image = std::get<JexImageElement>(out[6]);
  image.crop = ImageCrop{1, 2, 3, 4, 5, 6};
  image.filter = JexImageFilter{1.0f, 0.5f};
  auto& draw = std::get<JexFreeDrawElement>(out[10]);
  draw.start = JexFreeDrawEnds{true, 0.5f, "linear"};
  draw.svg_path = "M0 0 L1 1";
  auto& model = std::get<JexModelElement>(out[14]);
  model.viewer_state = rich_viewer();
  model.thumbnail = Bytes{1, 2, 3};
  return out;
}

ExportedDataState rich_document() {
  ExportedDataState doc = testing::minimal_document();
  doc.thumbnail = Bytes{0xFF, 0xD8};
  // The dictionary is optional and must be created before set can be called through it.
  doc.dictionary.emplace();
  doc.dictionary->set("unit", "mm");
  doc.dictionary->set("scale", "1:100");
  JexCharter charter;
  charter.title = "Plant";
  charter.objective = "Build";
  charter.phase = CharterPhase::Review;
  charter.requirements = {CharterRequirement{"r1", "strong", true, std::vector<std::string>{"a"}}};
  charter.constraints = {CharterConstraint{"c1", "cheap", false}};
  charter.decisions = {CharterDecision{"d1", true, "steel", "strong", std::nullopt, 5}};
  charter.stakeholders = std::vector<CharterStakeholder>{{ActorRef{"ann", std::nullopt}, "owner"}};
  charter.updated_at = 99;
  doc.charter = charter;
  JexIssue issue;
  issue.id = "i1";
  issue.local_id = 1;
  issue.title = "Check weld";
  issue.author_id = "ann";
  // The optional lists in this document are filled or absent, not empty. An empty follower list,
  // for example, writes no rows, so nothing in jex_issue_followers could tell it from an absent
  // one on the way back.
  issue.assignee_ids = std::vector<std::string>{"bob"};
  issue.follower_ids = std::vector<std::string>{"cy"};
  auto message = testing::make<IssueMessage>([](auto& m) {
    m.id = "m1";
    m.author = ActorRef{"ann", std::string("Ann")};
    m.content = "see here";
  });
  message.reactions.emplace();
  message.reactions->set("eyes", {"bob"});
  issue.messages = {message};
  // Adds a second viewer state next to that of the model element, so model_viewer_state holds rows
  // for two owner types.
  issue.anchor = JexIssueAnchorModel{
      "model-1", {1, 2, 3}, std::array<double, 3>{0, 0, 1}, rich_viewer(), std::string("face-3")};
  doc.issues = {issue};
  doc.global_state = JexGlobalState{"#fafafa", false};
  JexLocalState local;
  local.zoom = 1;
  local.current_item_font_family = "Inter";
  local.current_item_stroke = rich_stroke();
  local.current_item_background = testing::fill("#eee");
  local.current_item_end_line_head = JexHead{line_head::kArrow, std::string("blk"), 4};
  doc.local_state = local;
  // The layer, group and region have different ids. A shared id would bring in the rule that their
  // display properties must be equal.
  doc.layers = {JexLayer{"layer-a", testing::stack_base("A"), false,
                         JexLayerOverrides{testing::stroke("#111"), testing::fill("#222")}}};
  doc.groups = {JexGroup{"g1", testing::stack_base("G")}};
  doc.regions = {JexRegion{"r1", testing::stack_base("R"), boolean_operation::kIntersect}};
  // The metadata is needed for more than its own columns: a block with a thumbnail and no metadata
  // is refused by the writer.
  doc.blocks = {JexBlock{"b1", "Bolt", std::nullopt, 2,
                         JexBlockMetadata{std::nullopt, 1, 2, 3, std::string(R"({"en":{}})")},
                         Bytes{7}}};
  doc.block_instances = {JexBlockInstance{"bi1", "b1", 2,
                                          std::vector<StringValueEntry>{{"a", "1"}, {"b", "2"}},
                                          JexBlockDuplicationArray{1, 2, 3, 4}}};
  doc.block_collections = {
      JexBlockCollection{"bc1", "Parts", {{"b1", false}}, std::nullopt, std::nullopt}};
  doc.elements = all_kinds();
  // The chain, the checkpoint and latest_version_id all refer to cp0, and size_bytes agrees with
  // the four bytes of data. Keep these in step when changing the graph.
  VersionGraph graph;
  graph.chains = {VersionChain{"c1", 1, 0, std::nullopt, std::nullopt, std::string("cp0")}};
  Checkpoint cp;
  cp.base.id = "cp0";
  cp.version_number = 0;
  cp.schema_version = 1;
  cp.data = Bytes{1, 2, 3, 4};
  cp.size_bytes = 4;
  graph.checkpoints = {cp};
  graph.latest_version_id = "cp0";
  graph.metadata = VersionGraphMetadata{0, 1, 1, 4};
  doc.version_graph = graph;
  return doc;
}

class WriterRoundTripTest : public WriterTest {};

TEST_F(WriterRoundTripTest, ADocumentUsingEveryTableGroupReadsBackEqual) {
  const ExportedDataState doc = rich_document();
  write_ok(doc);
  reopen();
  auto read = read_document(db_);
  // Stops the test here on failure, since the comparisons below dereference the result, and prints
  // the reader's own error text.
  ASSERT_TRUE(read.has_value()) << read.error().text();

  // A copy is needed because doc is const and the checkpoint payloads have to be cleared.
  // size_bytes stays 4 and is still compared, so the recorded size must survive even though the
  // bytes are not loaded.
  ExportedDataState expected = doc;
  // The reader leaves payloads in the chunk tables.
  for (auto& c : expected.version_graph->checkpoints) c.data.clear();
  // Comparing part by part makes a failure name the part that differs instead of reporting two
  // unequal documents.
  EXPECT_EQ(read->id, expected.id);
  EXPECT_EQ(read->thumbnail, expected.thumbnail);
  EXPECT_EQ(read->dictionary, expected.dictionary);
  EXPECT_EQ(read->charter, expected.charter);
  EXPECT_EQ(read->issues, expected.issues);
  EXPECT_EQ(read->global_state, expected.global_state);
  EXPECT_EQ(read->local_state, expected.local_state);
  EXPECT_EQ(read->layers, expected.layers);
  EXPECT_EQ(read->groups, expected.groups);
  EXPECT_EQ(read->regions, expected.regions);
  EXPECT_EQ(read->blocks, expected.blocks);
  EXPECT_EQ(read->block_instances, expected.block_instances);
  EXPECT_EQ(read->block_collections, expected.block_collections);
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(read->elements.size(), expected.elements.size());
  for (std::size_t i = 0; i < expected.elements.size(); ++i)
    EXPECT_EQ(read->elements[i], expected.elements[i])
        << kElementTags[expected.elements[i].index()];
  EXPECT_EQ(read->version_graph, expected.version_graph);
}

TEST_F(WriterRoundTripTest, JsonNumbersAsCustomDataAndLocalizationReadBackJsonEqual) {
  // A column with NUMERIC affinity turns text that looks like a number into a number: 1.50 becomes
  // 1.5 and 1e3 becomes 1000. The spelling can be lost while the value stays, so the check
  // compares parsed JSON, where 1000 and 1000.0 are equal. The string and the array do not look
  // like numbers and remain as they are.
  const std::vector<std::string> texts = {"5",        "1.50", "-0", "1e3", "0.30000000000000004",
                                          "\"text\"", "[1,2]"};
  ExportedDataState doc = testing::minimal_document();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    JexElementBase b = testing::element_base_with_id("e" + std::to_string(i));
    // The reader sorts elements by z-index, so using the list position here lets the loop below
    // match element i with text i.
    b.z_index = static_cast<float>(i);
    b.custom_data = texts[i];
    doc.elements.push_back(JexRectangleElement{b});
    JexBlockMetadata meta;
    meta.localization = texts[i];
    // Inside the lambda b is the block and hides the element base of the same name. The ids b0 to
    // b6 sort alike as text and by position; from eleven entries on, b10 would sort before b2.
    doc.blocks.push_back(testing::make<JexBlock>([&](auto& b) {
      b.id = "b" + std::to_string(i);
      b.version = 1;
      b.metadata = meta;
    }));
  }
  write_ok(doc);
  reopen();
  auto read = read_document(db_);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  ASSERT_EQ(read->elements.size(), texts.size());
  ASSERT_EQ(read->blocks.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& custom = element_base(read->elements[i]).custom_data;
    // Checked first because the next line dereferences the optional. A value lost on the way is
    // thus reported with its text.
    ASSERT_TRUE(custom.has_value()) << texts[i];
    EXPECT_EQ(nlohmann::json::parse(*custom), nlohmann::json::parse(texts[i])) << texts[i];
    const auto& localization = read->blocks[i].metadata->localization;
    ASSERT_TRUE(localization.has_value()) << texts[i];
    EXPECT_EQ(nlohmann::json::parse(*localization), nlohmann::json::parse(texts[i])) << texts[i];
  }
}

TEST_F(WriterRoundTripTest, WrittenFilePassesPythonsIntegrityAndForeignKeyChecks) {
  write_ok(rich_document());
  // The script is placed between double quotes on a shell command line, so its own strings use
  // single quotes. It exits with 0 only if the integrity check returns the single row ok and the
  // foreign key check returns no rows.
  const std::string script =
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "ok = db.execute('PRAGMA integrity_check').fetchall() == [('ok',)]\n"
      "fk = db.execute('PRAGMA foreign_key_check').fetchall()\n"
      "print('integrity', ok, 'fk', fk)\n"
      "sys.exit(0 if ok and not fk else 1)\n";
  // With python3 -c the first argument after the script is sys.argv[1], here the path of the
  // written file. Standard output is discarded, so the exit status alone carries the result.
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" +
                              export_->working_path().string() + "' > /dev/null";
  // Anything but a clean exit fails the test, including a machine without /usr/bin/python3.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace jex
