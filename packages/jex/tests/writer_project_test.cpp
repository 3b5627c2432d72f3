// The charter and issue tables, the structure tables (containers, blocks, instances,
// collections) with the ids they refuse to collapse.
#include "writer_test_fixture.h"

namespace jex {
namespace {

using testing::WriterTest;

// Compares stored rows as text: the columns of a row are joined by bars, rows by semicolons, and
// an absent value reads NULL. Accepted documents go through write_ok and are then queried, while
// refused ones are matched against the exact message from write_error. A test may write several
// times in a row, so a later document must carry whatever its own expectations need.
class WriterProjectTest : public WriterTest {};

// Shared by the two charter tests. The second one edits it by position, so it must keep at least
// two requirements, two constraints and one decision. Requirement r2 has no acceptance criteria at
// all, which gives the criteria table a gap to show.
JexCharter sample_charter() {
  JexCharter c;
  c.title = "Bridge";
  c.objective = "Cross the river";
  c.phase = CharterPhase::Closed;
  c.closed_reason = "done";
  c.updated_at = 1700000000000;
  c.requirements = {
      CharterRequirement{"r1", "carry 5 t", true, std::vector<std::string>{"load test", "survey"}},
      CharterRequirement{"r2", "look nice", false, std::nullopt},
      CharterRequirement{"r3", "be cheap", true, std::vector<std::string>{"quote"}}};
  c.constraints = {CharterConstraint{"c1", "steel only", true},
                   CharterConstraint{"c2", "no night work", false}};
  // The issue ids run i2, i1 on purpose: ordering by sort_order and ordering by id then give
  // different results. The document holds no such issues, so the write also shows that a decision
  // may name an issue that is absent.
  c.decisions = {CharterDecision{"d1", true, "use trusses", "lighter",
                                 std::vector<std::string>{"i2", "i1"}, 1700000000500}};
  c.stakeholders = std::vector<CharterStakeholder>{
      CharterStakeholder{ActorRef{"alice", std::string("Alice")}, "owner"},
      CharterStakeholder{ActorRef{"bob", std::nullopt}, "reviewer"}};
  return c;
}

TEST_F(WriterProjectTest, StoresTheCharterWithItsItemsInListOrder) {
  ExportedDataState doc = testing::minimal_document();
  doc.charter = sample_charter();
  write_ok(doc);
  // SELECT * ties the expectation to the number and order of the columns, so a column added to the
  // table or moved within it breaks this line. The first value is the key of the single charter
  // row, and the phase is stored as the word closed rather than as a number.
  EXPECT_EQ(rows("SELECT * FROM jex_charter"),
            "1|Bridge|NULL|Cross the river|closed|done|1700000000000");
  EXPECT_EQ(rows("SELECT id, must, sort_order FROM jex_charter_requirements ORDER BY sort_order"),
            "r1|1|0;r2|0|1;r3|1|2");
  // Positions restart at 0 for each requirement: r1 has 0 and 1, r3 starts again at 0. r2 leaves
  // no row because its criteria are absent.
  EXPECT_EQ(rows("SELECT requirement_id, sort_order, criterion FROM "
                 "jex_charter_requirement_acceptance_criteria ORDER BY requirement_id, "
                 "sort_order"),
            "r1|0|load test;r1|1|survey;r3|0|quote");
  EXPECT_EQ(rows("SELECT id, hard, sort_order FROM jex_charter_constraints ORDER BY sort_order"),
            "c1|1|0;c2|0|1");
  // The trailing 0 is the position in the decision list, which follows the timestamp. The linked
  // issues are not part of this row and are checked in their own table next.
  EXPECT_EQ(rows("SELECT * FROM jex_charter_decisions"),
            "d1|1|use trusses|lighter|1700000000500|0");
  EXPECT_EQ(rows("SELECT issue_id, sort_order FROM jex_charter_decision_issue_ids ORDER BY "
                 "sort_order"),
            "i2|0;i1|1");
  EXPECT_EQ(rows("SELECT * FROM jex_charter_stakeholders ORDER BY sort_order"),
            "0|alice|Alice|owner;1|bob|NULL|reviewer");
}

// An empty charter still differs from no charter, because its single row is written even when it
// has nothing to say. Repeated ids are left to SQLite here, so the errors carry its own constraint
// text, unlike the refusals of repeated blocks and containers further down.
TEST_F(WriterProjectTest, CharterWithEmptyListsIsOneRowAndRepeatedIdsFail) {
  ExportedDataState doc = testing::minimal_document();
  JexCharter empty;
  // The list is present but empty, and like an absent one it leaves no rows in
  // jex_charter_stakeholders.
  empty.stakeholders = std::vector<CharterStakeholder>{};
  doc.charter = empty;
  write_ok(doc);
  EXPECT_EQ(non_empty_tables(), "jex_charter=1 jex_document=1");
  // Empty title and objective are stored as empty text, not as NULL. The phase of a default
  // charter is intent, and its update time is 0.
  EXPECT_EQ(rows("SELECT * FROM jex_charter"), "1||NULL||intent|NULL|0");

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must work
    // on the charter they are handed.
    void (*edit)(JexCharter&);
    const char* error;
  };
  const Case cases[] = {
      {"requirement", [](JexCharter& c) { c.requirements[1].id = "r1"; },
       "sqlite: UNIQUE constraint failed: jex_charter_requirements.id"},
      {"constraint", [](JexCharter& c) { c.constraints[1].id = "c1"; },
       "sqlite: UNIQUE constraint failed: jex_charter_constraints.id"},
      {"decision", [](JexCharter& c) { c.decisions.push_back(c.decisions[0]); },
       "sqlite: UNIQUE constraint failed: jex_charter_decisions.id"},
  };
  // Each case starts from a fresh sample and replaces the charter of the reused document. One
  // broken id therefore cannot leak into the next case and hide its error.
  for (const Case& c : cases) {
    JexCharter charter = sample_charter();
    c.edit(charter);
    doc.charter = charter;
    EXPECT_EQ(write_error(doc), c.error) << c.name;
  }
}

// Callers pass a different local_id for each issue of a document, because jex_issues.local_id is
// unique as well as the id.
JexIssue sample_issue(std::string id, std::int64_t local_id) {
  JexIssue issue;
  issue.id = std::move(id);
  issue.local_id = local_id;
  // Reads issue.id rather than the parameter, which was moved from two lines earlier and no longer
  // has a dependable value.
  issue.title = "Crack in " + issue.id;
  issue.author_id = "alice";
  issue.created_at = 10;
  issue.updated_at = 20;
  return issue;
}

TEST_F(WriterProjectTest, StoresIssuesMessagesReactionsAndActorListsInOrder) {
  ExportedDataState doc = testing::minimal_document();
  JexIssue first = sample_issue("i1", 1);
  first.status = IssueStatus::Dismissed;
  first.dismissed_reason = "duplicate";
  first.due_date = 99;
  // Positions are indexes into this list. The first a would sit at 0, b is at 1 and the second a
  // at 2, so the stored result is b at 1 and a at 2, with 0 left unused.
  first.assignee_ids = std::vector<std::string>{"a", "b", "a"};
  first.follower_ids = std::vector<std::string>{};
  IssueMessage m1{"m1",
                  ActorRef{"alice", std::string("Alice")},
                  "look",
                  std::nullopt,
                  TextMap<std::vector<std::string>>{},
                  11,
                  std::nullopt,
                  std::nullopt};
  // Dereferencing the optional works because m1 was built with a present, empty map. Each actor
  // becomes a row of its own, numbered within the emoji: bob 0, carol 1.
  m1.reactions->set("+1", {"bob", "carol"});
  IssueMessage m2{
      "m2", ActorRef{"bob", std::nullopt}, "agreed", std::string("m1"), std::nullopt, 12, 13, 14};
  first.messages = {m1, m2};
  JexIssue second = sample_issue("i2", 2);
  // This message has a reaction map without entries, while m2 has no map. Neither adds a row to
  // the reactions table.
  second.messages = {IssueMessage{"m3", ActorRef{"carol", std::nullopt}, "x", std::nullopt,
                                  TextMap<std::vector<std::string>>{}, 15, std::nullopt,
                                  std::nullopt}};
  JexIssue third = sample_issue("i3", 3);
  // A deleted issue is still written in full and keeps its place in the order; the deletion time
  // is just another column.
  third.deleted_at = 30;
  doc.issues = {first, second, third};
  write_ok(doc);

  EXPECT_EQ(rows("SELECT id, local_id, status, dismissed_reason, due_date, deleted_at, "
                 "sort_order FROM jex_issues ORDER BY sort_order"),
            "i1|1|dismissed|duplicate|99|NULL|0;i2|2|open|NULL|NULL|NULL|1;"
            "i3|3|open|NULL|NULL|30|2");
  // A repeated assignee keeps the position of its last occurrence; an empty follower list
  // writes nothing.
  EXPECT_EQ(rows("SELECT actor_identifier, sort_order FROM jex_issue_assignees ORDER BY "
                 "sort_order"),
            "b|1;a|2");
  EXPECT_EQ(count("jex_issue_followers"), 0);
  // Message positions count from 0 within each issue, so m3 is at 0 again although two messages
  // were stored before it. m2 keeps its text row with edit and deletion times 13 and 14, and its
  // reply points at m1.
  EXPECT_EQ(rows("SELECT id, issue_id, author_identifier, author_name, reply_to_id, edited_at, "
                 "deleted_at, sort_order FROM jex_issue_messages ORDER BY issue_id, sort_order"),
            "m1|i1|alice|Alice|NULL|NULL|NULL|0;m2|i1|bob|NULL|m1|13|14|1;"
            "m3|i2|carol|NULL|NULL|NULL|NULL|0");
  EXPECT_EQ(rows("SELECT message_id, emoji, actor_identifier, sort_order FROM "
                 "jex_issue_message_reactions ORDER BY sort_order"),
            "m1|+1|bob|0;m1|+1|carol|1");
}

// The anchor kinds share one wide table. A row fills the columns of its own kind and leaves the
// others NULL, so a value written to a neighbouring column shows up at once.
TEST_F(WriterProjectTest, StoresEachAnchorTypeWithItsOwnColumns) {
  ExportedDataState doc = testing::minimal_document();
  JexIssue canvas = sample_issue("c", 1);
  canvas.anchor = JexIssueAnchorCanvas{1.5, 2.5};
  JexIssue element = sample_issue("e", 2);
  element.anchor = JexIssueAnchorElement{"rect-1", 3.0, std::nullopt};
  JexIssue model = sample_issue("m", 3);
  // Has a viewer state but no normal, while the next anchor has a normal but no viewer state.
  // Together they show that the two optional parts are stored independently.
  model.anchor =
      JexIssueAnchorModel{"model-1", {1, 2, 3}, std::nullopt, Viewer3DState{}, std::string("f7")};
  JexIssue plain_model = sample_issue("n", 4);
  plain_model.anchor = JexIssueAnchorModel{
      "model-1", {4, 5, 6}, std::array<double, 3>{0, 0, 1}, std::nullopt, std::nullopt};
  doc.issues = {canvas, element, model, plain_model, sample_issue("none", 5)};
  write_ok(doc);
  // The element id and the model id share the fifth column. The issue named none has no anchor and
  // therefore no row. An absent normal gives three NULLs, whereas the normal 0, 0, 1 keeps its
  // zeros.
  EXPECT_EQ(rows("SELECT * FROM jex_issue_anchors ORDER BY issue_id"),
            "c|canvas|1.5|2.5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL;"
            "e|element|NULL|NULL|rect-1|3.0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL;"
            "m|model|NULL|NULL|model-1|NULL|NULL|1.0|2.0|3.0|NULL|NULL|NULL|f7;"
            "n|model|NULL|NULL|model-1|NULL|NULL|4.0|5.0|6.0|0.0|0.0|1.0|NULL");
  // The viewer state of an anchor lives outside the anchor table, found by the owner type
  // issue_anchor and the id of the issue. Anchor n has none, so m is the sole owner.
  EXPECT_EQ(rows("SELECT owner_type, owner_id FROM model_viewer_state"), "issue_anchor|m");
}

// Each document breaks one constraint at a time: first equal local ids under different ids, then
// the reverse. That way the message proves which column was refused.
TEST_F(WriterProjectTest, RepeatedIssueKeysFailWithTheConstraintError) {
  ExportedDataState doc = testing::minimal_document();
  doc.issues = {sample_issue("i1", 1), sample_issue("i2", 1)};
  EXPECT_EQ(write_error(doc), "sqlite: UNIQUE constraint failed: jex_issues.local_id");
  doc.issues = {sample_issue("i1", 1), sample_issue("i1", 2)};
  EXPECT_EQ(write_error(doc), "sqlite: UNIQUE constraint failed: jex_issues.id");
  JexIssue with_messages = sample_issue("i1", 1);
  // Gives both messages the id m but different authors and texts, so the id alone causes the
  // conflict.
  auto message = [](std::string author, std::string content) {
    return testing::make<IssueMessage>([&](auto& m) {
      m.id = "m";
      m.author = ActorRef{std::move(author), std::nullopt};
      m.content = std::move(content);
    });
  };
  with_messages.messages = {message("a", "x"), message("b", "y")};
  doc.issues = {with_messages};
  EXPECT_EQ(write_error(doc), "sqlite: UNIQUE constraint failed: jex_issue_messages.id");
}

TEST_F(WriterProjectTest, StoresContainersWithTheirStackProperties) {
  ExportedDataState doc = testing::minimal_document();
  // Changes four properties and leaves the rest at the defaults of stack_base. The untouched group
  // and region rows beside it show what those defaults look like when stored.
  JexStackBase described = testing::stack_base("Walls");
  described.description = "outer walls";
  described.is_collapsed = true;
  described.locked = true;
  described.opacity = 0.5;
  doc.layers = {JexLayer{"L", described, true, std::nullopt}};
  doc.groups = {JexGroup{"G", testing::stack_base("group")}};
  doc.regions = {JexRegion{"R", testing::stack_base("region"), boolean_operation::kSubtract}};
  write_ok(doc);
  // Layers, groups and regions put their common properties into this one table, keyed by id. Their
  // own tables keep just what is particular to the kind: a flag for a layer, nothing but the id
  // for a group, and the number of the boolean operation for a region.
  EXPECT_EQ(rows("SELECT * FROM stack_properties ORDER BY id"),
            "G|group|NULL|0|0|1|0|1.0;L|Walls|outer walls|1|0|1|1|0.5;R|region|NULL|0|0|1|0|1.0");
  EXPECT_EQ(rows("SELECT * FROM layers"), "L|1");
  EXPECT_EQ(rows("SELECT * FROM groups"), "G");
  EXPECT_EQ(rows("SELECT * FROM regions"), "R|11");
}

// Because stack_properties has one row per id, a layer and a group can share an id only if that
// row is right for both. Equal properties are folded into one row; a differing label is refused.
TEST_F(WriterProjectTest, AContainerIdSharedAcrossKindsNeedsEqualDisplayProperties) {
  ExportedDataState doc = testing::minimal_document();
  doc.layers = {JexLayer{"X", testing::stack_base("same"), false, std::nullopt}};
  doc.groups = {JexGroup{"X", testing::stack_base("same")}};
  write_ok(doc);
  EXPECT_EQ(rows("SELECT id, label FROM stack_properties"), "X|same");
  // Both kinds still have their own row, even though they share the properties row.
  EXPECT_EQ(count("layers") + count("groups"), 2);

  // The layer X labelled same stays in the document, so the new label of the group is the single
  // difference.
  doc.groups = {JexGroup{"X", testing::stack_base("other")}};
  EXPECT_EQ(write_error(doc),
            "invalid data: group X shares its id with a layer whose display properties differ");
}

TEST_F(WriterProjectTest, StoresBlocksInstancesAndCollectionsWithMetadata) {
  ExportedDataState doc = testing::minimal_document();
  JexBlockMetadata meta{std::string("library"), 3, 100, 200,
                        std::string(R"({"en":{"title":"Door"}})")};
  // The thumbnail byte 9 ends up in block_metadata as x'09', not in blocks. b2 has neither
  // metadata nor thumbnail and so has no row there.
  doc.blocks = {JexBlock{"b1", "Door", std::string("a door"), 2, meta, Bytes{9}},
                JexBlock{"b2", "Window", std::nullopt, 1, std::nullopt, std::nullopt}};
  JexBlockInstance placed{"i1", "b1", 2,
                          std::vector<StringValueEntry>{{"color", "red"}, {"size", "2"}},
                          JexBlockDuplicationArray{2, 3, 10.5, 20}};
  // Its block is not in the document, yet the instance is stored with the id as given. With no
  // duplication array, the four array columns are NULL.
  JexBlockInstance bare{"i2", "missing-block", 1, std::nullopt, std::nullopt};
  doc.block_instances = {placed, bare};
  // Default metadata still produces a row of zeros and NULLs: the presence of metadata decides,
  // not its content. The child c2 names nothing in this document and is accepted all the same.
  doc.block_collections = {JexBlockCollection{
      "c1", "Openings", {{"b1", false}, {"c2", true}}, JexBlockMetadata{}, std::nullopt}};
  write_ok(doc);

  EXPECT_EQ(rows("SELECT * FROM blocks ORDER BY id"), "b1|Door|a door|2;b2|Window|NULL|1");
  EXPECT_EQ(rows("SELECT * FROM block_metadata ORDER BY owner_type, owner_id"),
            "block|b1|library|3|100|200|{\"en\":{\"title\":\"Door\"}}|x'09';"
            "collection|c1|NULL|0|0|0|NULL|NULL");
  EXPECT_EQ(rows("SELECT * FROM block_instances ORDER BY id"),
            "i1|b1|2|2|3|10.5|20.0;i2|missing-block|1|NULL|NULL|NULL|NULL");
  EXPECT_EQ(rows("SELECT * FROM block_instance_overrides ORDER BY key"), "i1|color|red;i1|size|2");
  EXPECT_EQ(rows("SELECT * FROM block_collections"), "c1|Openings");
  EXPECT_EQ(rows("SELECT * FROM block_collection_entries ORDER BY child_id"), "c1|b1|0;c1|c2|1");
}

// These messages begin with invalid data instead of sqlite, so the refusal comes from a check on
// the document and not from a table constraint.
TEST_F(WriterProjectTest, RefusesIdsAndKeysThatTheTablesWouldCollapse) {
  struct Case {
    const char* name;
    void (*edit)(ExportedDataState&);
    const char* error;
  };
  const Case cases[] = {
      {"layer twice",
       [](ExportedDataState& d) {
         // Two identical layers are refused as well. Equality helps only when the id is shared
         // between different kinds of container.
         auto layer = testing::make<JexLayer>([](auto& l) {
           l.id = "L";
           l.base = testing::stack_base("a");
         });
         d.layers = {layer, layer};
       },
       "invalid data: layer L is listed more than once"},
      {"group twice",
       [](ExportedDataState& d) {
         d.groups = {JexGroup{"G", testing::stack_base("a")},
                     JexGroup{"G", testing::stack_base("b")}};
       },
       "invalid data: group G is listed more than once"},
      {"block twice",
       [](ExportedDataState& d) {
         auto block = testing::make<JexBlock>([](auto& b) { b.id = "b"; });
         d.blocks = {block, block};
       },
       "invalid data: block b is listed more than once"},
      {"instance twice",
       [](ExportedDataState& d) {
         // The two instances place different blocks, which shows that the instance id must be
         // unique on its own and not merely together with the block.
         auto instance = [](std::string block) {
           return testing::make<JexBlockInstance>([&](auto& i) {
             i.id = "i";
             i.block_id = std::move(block);
           });
         };
         d.block_instances = {instance("b"), instance("c")};
       },
       "invalid data: block instance i is listed more than once"},
      {"collection twice",
       [](ExportedDataState& d) {
         auto collection = testing::make<JexBlockCollection>([](auto& c) { c.id = "c"; });
         d.block_collections = {collection, collection};
       },
       "invalid data: block collection c is listed more than once"},
      {"override key twice",
       [](ExportedDataState& d) {
         d.block_instances = {testing::make<JexBlockInstance>([](auto& i) {
           i.id = "i";
           i.block_id = "b";
           i.version = 1;
           i.element_overrides = std::vector<StringValueEntry>{{"k", "1"}, {"k", "2"}};
         })};
       },
       "invalid data: block instance i overrides key k more than once"},
      {"block thumbnail without metadata",
       [](ExportedDataState& d) {
         // A block's thumbnail is stored in its block_metadata row. Without metadata there is no
         // such row, so the write is refused rather than losing the image.
         d.blocks = {testing::make<JexBlock>([](auto& b) {
           b.id = "b";
           b.version = 1;
           b.thumbnail = Bytes{8};
         })};
       },
       "invalid data: block b has a thumbnail but no metadata to store it with"},
      {"collection thumbnail without metadata",
       [](ExportedDataState& d) {
         d.block_collections = {testing::make<JexBlockCollection>([](auto& c) {
           c.id = "c";
           c.thumbnail = Bytes{8};
         })};
       },
       "invalid data: block collection c has a thumbnail but no metadata to store it with"},
      {"collection child twice",
       [](ExportedDataState& d) {
         d.block_collections = {testing::make<JexBlockCollection>([](auto& c) {
           c.id = "c";
           // The flags differ, but the child id alone counts as the key within a collection.
           c.children = {{"x", false}, {"x", true}};
         })};
       },
       "invalid data: block collection c lists child x more than once"},
  };
  for (const Case& c : cases) {
    ExportedDataState doc = testing::minimal_document();
    c.edit(doc);
    EXPECT_EQ(write_error(doc), c.error) << c.name;
    // After a refusal not even the jex_document row remains, so no part of the document was kept.
    // The version_graph row is what is left in the file; the accepted empty charter above ends
    // with a jex_document row and without this one.
    EXPECT_EQ(non_empty_tables(), "version_graph=1") << c.name;
  }
}

}  // namespace
}  // namespace jex
