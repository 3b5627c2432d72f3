// The charter and issues readers on hand-made connections: phase and status words, optional
// lists left absent, reaction maps, issue order, and the three anchor kinds with their
// NULL and unreadable coordinates.
#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace jex::reader_test {
namespace {

using ProjectReader = ReaderTest;

TEST_F(ProjectReader, CharterWithItsLists) {
  // Rows go in against their sort_order: 'r2' (1) before 'r1' (0), and criterion 'b' (1) before
  // 'a' (0). A reader that returned insertion order would fail the checks below. The must value 5
  // shows that a nonzero integer other than 1 also counts as true.
  exec(
      "INSERT INTO jex_charter (id, title, description, objective, phase, closed_reason, "
      "updated_at) VALUES (1, 'T', NULL, 'O', 'delivery', 'done', 42);"
      "INSERT INTO jex_charter_requirements (id, statement, must, sort_order) VALUES"
      " ('r2', 'second', 0, 1), ('r1', 'first', 5, 0);"
      "INSERT INTO jex_charter_requirement_acceptance_criteria (requirement_id, criterion, "
      "sort_order) VALUES ('r1', 'b', 1), ('r1', 'a', 0);"
      "INSERT INTO jex_charter_constraints (id, statement, hard, sort_order) VALUES"
      " ('c1', 'budget', 1, 0);"
      "INSERT INTO jex_charter_decisions (id, accepted, decision, rationale, decided_at, "
      "sort_order) VALUES ('d1', 1, 'go', 'why', 7, 0);"
      "INSERT INTO jex_charter_decision_issue_ids (decision_id, issue_id, sort_order) VALUES"
      " ('d1', 'i1', 0);");
  ExportedDataState doc = read_ok();
  ASSERT_TRUE(doc.charter);
  const JexCharter& c = *doc.charter;
  EXPECT_EQ(c.title, "T");
  // The NULL description becomes an unset optional, not an empty string.
  EXPECT_FALSE(c.description);
  EXPECT_EQ(c.phase, CharterPhase::Delivery);
  EXPECT_EQ(c.closed_reason, "done");
  EXPECT_EQ(c.updated_at, 42);
  ASSERT_EQ(c.requirements.size(), 2u);
  EXPECT_EQ(c.requirements[0],
            (CharterRequirement{"r1", "first", true, std::vector<std::string>{"a", "b"}}));
  EXPECT_FALSE(c.requirements[1].acceptance_criteria);  // absent, not empty
  EXPECT_EQ(c.constraints, (std::vector<CharterConstraint>{{"c1", "budget", true}}));
  ASSERT_EQ(c.decisions.size(), 1u);
  EXPECT_EQ(c.decisions[0].issue_ids, (std::vector<std::string>{"i1"}));
  EXPECT_EQ(c.decisions[0].decided_at, 7);
  // No stakeholder row was inserted, so the list is unset, like the acceptance criteria of 'r2'.
  EXPECT_FALSE(c.stakeholders);
}

TEST_F(ProjectReader, CharterPhaseWords) {
  // Matching is exact and case-sensitive: 'Review' with a capital and the empty word both fall
  // back to Intent, the same result as the word 'intent' itself. An unknown phase is therefore
  // never a read error.
  const std::pair<const char*, CharterPhase> cases[] = {
      {"review", CharterPhase::Review}, {"delivery", CharterPhase::Delivery},
      {"closed", CharterPhase::Closed}, {"intent", CharterPhase::Intent},
      {"", CharterPhase::Intent},       {"Review", CharterPhase::Intent}};
  exec("INSERT INTO jex_charter (id) VALUES (1)");
  for (const auto& [word, phase] : cases) {
    // One row is rewritten for each case, so the UPDATE needs no WHERE. The word is pasted into
    // the SQL unescaped, so a new case must not contain a single quote.
    exec(std::string("UPDATE jex_charter SET phase = '") + word + "'");
    ExportedDataState doc = read_ok();
    ASSERT_TRUE(doc.charter);
    EXPECT_EQ(doc.charter->phase, phase) << word;
  }
}

TEST_F(ProjectReader, CharterAbsentWithoutRowOneEvenWithItems) {
  // The row in jex_charter with id 1 decides whether there is a charter; a requirement without it
  // does not create one.
  exec("INSERT INTO jex_charter_requirements (id, statement, must) VALUES ('r', 's', 1)");
  EXPECT_FALSE(read_ok().charter);
  // Once the charter row exists the requirements are decoded, and text in must fails the whole
  // read instead of counting as false. The index in the message is zero-based, so 2 means the
  // third column read.
  exec("INSERT INTO jex_charter (id) VALUES (1); UPDATE jex_charter_requirements SET must = 'yes'");
  EXPECT_EQ(read_error(), "sqlite: Invalid column type Text at index: 2, name: must");
}

TEST_F(ProjectReader, StakeholdersAreReadInOrder) {
  exec(
      "INSERT INTO jex_charter (id) VALUES (1);"
      "INSERT INTO jex_charter_stakeholders (actor_identifier, actor_name, role, sort_order)"
      " VALUES ('u2', NULL, 'reviewer', 1), ('u1', 'Ann', 'owner', 0);");
  ExportedDataState doc = read_ok();
  // The charter is tested before its stakeholders are reached, so a missing charter fails the
  // assertion without dereferencing an empty optional.
  ASSERT_TRUE(doc.charter && doc.charter->stakeholders);
  // 'u1' has sort_order 0 and comes first although it was inserted second. The NULL actor_name
  // stays unset in the ActorRef.
  EXPECT_EQ(*doc.charter->stakeholders,
            (std::vector<CharterStakeholder>{{ActorRef{"u1", "Ann"}, "owner"},
                                             {ActorRef{"u2", std::nullopt}, "reviewer"}}));
}

class IssuesReader : public ReaderTest {
 protected:
  // Fixed values that tests rely on: the title is "title " plus the id, created_at is 10 and
  // updated_at is 20. The arguments are joined into the SQL without escaping, so they must not
  // contain quotes.
  void issue(const std::string& id, int local_id, const std::string& status = "open",
             int sort_order = 0) {
    exec(
        "INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, "
        "updated_at, sort_order) VALUES ('" +
        id + "', " + std::to_string(local_id) + ", 'title " + id + "', '" + status +
        "', 'author', 10, 20, " + std::to_string(sort_order) + ")");
  }
  // Reads the whole document again on each call, so it reflects any SQL run since the last one. A
  // fatal ASSERT cannot be used in a function that returns a value, hence the EXPECT and the
  // default JexIssue, which keeps callers from indexing an empty list.
  JexIssue only() {
    ExportedDataState doc = read_ok();
    EXPECT_EQ(doc.issues.size(), 1u);
    return doc.issues.empty() ? JexIssue{} : doc.issues[0];
  }
};

TEST_F(IssuesReader, IssueWithChildren) {
  issue("i1", 1);
  // The UPDATE has no WHERE because 'i1' is the only issue. Assignees and messages are inserted in
  // reverse of their sort_order, and 'm2' replies to a message inserted after it.
  exec(
      "UPDATE jex_issues SET dismissed_reason = 'dup', due_date = 99, deleted_at = 5;"
      "INSERT INTO jex_issue_assignees (issue_id, actor_identifier, sort_order) VALUES"
      " ('i1', 'b', 1), ('i1', 'a', 0);"
      "INSERT INTO jex_issue_messages (id, issue_id, author_identifier, author_name, content,"
      " reply_to_id, created_at, edited_at, deleted_at, sort_order) VALUES"
      " ('m2', 'i1', 'u', NULL, 'second', 'm1', 3, NULL, NULL, 1),"
      " ('m1', 'i1', 'u', 'User', 'first', NULL, 1, 2, 4, 0);"
      "INSERT INTO jex_issue_message_reactions (message_id, emoji, actor_identifier, "
      "sort_order) VALUES ('m1', 'E1', 'A', 2), ('m1', 'E1', 'B', 1), ('m1', 'E2', 'A', 0);");
  JexIssue i = only();
  EXPECT_EQ(i.local_id, 1);
  EXPECT_EQ(i.title, "title i1");
  EXPECT_EQ(i.dismissed_reason, "dup");
  EXPECT_EQ(i.due_date, 99);
  EXPECT_EQ(i.deleted_at, 5);
  EXPECT_EQ(i.created_at, 10);
  EXPECT_EQ(i.assignee_ids, (std::vector<std::string>{"a", "b"}));
  // Without follower rows the list is unset, whereas messages is a plain list that is merely empty
  // when there are none.
  EXPECT_FALSE(i.follower_ids);
  EXPECT_FALSE(i.anchor);
  ASSERT_EQ(i.messages.size(), 2u);
  const IssueMessage& m1 = i.messages[0];
  EXPECT_EQ(m1.author, (ActorRef{"u", "User"}));
  EXPECT_EQ(m1.edited_at, 2);
  EXPECT_EQ(m1.deleted_at, 4);
  TextMap<std::vector<std::string>> reactions;
  reactions.set("E2", {"A"});
  // Under 'E1', actor 'B' has sort_order 1 and 'A' has 2, so the list is B, A, neither
  // alphabetical nor in insertion order. 'A' also appears under 'E2', since one actor may use
  // several emoji on a message.
  reactions.set("E1", {"B", "A"});
  EXPECT_EQ(m1.reactions, reactions);  // compared as maps; each list keeps its order
  EXPECT_EQ(i.messages[1].reply_to_id, "m1");
  EXPECT_FALSE(i.messages[1].reactions);
}

TEST_F(IssuesReader, StatusWordsAndOrder) {
  // Issues sort by sort_order first and local_id second. Among those with sort_order 0 the local
  // ids 0, 2 and 3 give b, a, c; 'z' has local_id 1 but sort_order 1, so it comes last. Insertion
  // order and id order would both give something else.
  issue("c", 3, "closed", 0);
  issue("a", 2, "Closed", 0);
  issue("z", 1, "dismissed", 1);
  issue("b", 0, "whatever", 0);
  ExportedDataState doc = read_ok();
  ASSERT_EQ(doc.issues.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& i : doc.issues) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "z"}));
  EXPECT_EQ(doc.issues[0].status, IssueStatus::Open);
  // 'Closed' with a capital is not the word 'closed', so it falls back to Open just as 'whatever'
  // does.
  EXPECT_EQ(doc.issues[1].status, IssueStatus::Open);
  EXPECT_EQ(doc.issues[2].status, IssueStatus::Closed);
  EXPECT_EQ(doc.issues[3].status, IssueStatus::Dismissed);
  EXPECT_TRUE(doc.issues[0].messages.empty());
}

TEST_F(IssuesReader, AnchorKinds) {
  issue("i", 1);
  // Replaces the issue's anchor and reads it back. The old row is deleted first so that each case
  // starts from a single anchor, and columns left out of the list take the table's defaults.
  auto anchor = [&](const std::string& columns, const std::string& values) {
    exec("DELETE FROM jex_issue_anchors; INSERT INTO jex_issue_anchors (issue_id, " + columns +
         ") VALUES ('i', " + values + ")");
    return only().anchor;
  };
  // The canvas_x that was not given reads as 0.0, because a canvas anchor always has both
  // coordinates.
  EXPECT_EQ(anchor("anchor_type, canvas_y", "'canvas', 2"),
            (JexIssueAnchor{JexIssueAnchorCanvas{0.0, 2.0}}));
  // An element anchor keeps a missing coordinate unset instead of making it 0.0, but a NULL
  // element_id becomes an empty string. The text in canvas_x does no harm, as that column does not
  // belong to this kind.
  EXPECT_EQ(anchor("anchor_type, element_id, anchor_y, canvas_x", "'element', NULL, 3, 'x'"),
            (JexIssueAnchor{JexIssueAnchorElement{"", std::nullopt, 3.0}}));
  // An unknown anchor type becomes a canvas anchor at the origin; the stored canvas_x of 5 is
  // dropped, not carried over.
  EXPECT_EQ(anchor("anchor_type, canvas_x", "'pin', 5"),
            (JexIssueAnchor{JexIssueAnchorCanvas{0.0, 0.0}}));

  // Expected result when some coordinates are missing or unreadable: point y is not given and
  // becomes 0.0, and so do the missing normal y and the text 'z' in normal z. The normal exists
  // because its x is present.
  JexIssueAnchorModel model;
  model.element_id = "m";
  model.point = {1.0, 0.0, 3.0};
  model.normal = std::array<double, 3>{1.0, 0.0, 0.0};
  EXPECT_EQ(anchor("anchor_type, element_id, model_point_x, model_point_z, model_normal_x, "
                   "model_normal_z",
                   "'model', 'm', 1, 3, 1.0, 'z'"),
            (JexIssueAnchor{model}));
  // With y and z given but no x, the normal is left out entirely, so x alone decides whether there
  // is one.
  auto no_normal =
      anchor("anchor_type, model_normal_y, model_normal_z, topology_id", "'model', 1, 1, 'face-3'");
  ASSERT_TRUE(no_normal);
  EXPECT_FALSE(std::get<JexIssueAnchorModel>(*no_normal).normal);
  EXPECT_EQ(std::get<JexIssueAnchorModel>(*no_normal).topology_id, "face-3");
}

TEST_F(IssuesReader, OnlyModelAnchorsTakeAViewerState) {
  issue("i", 1);
  // The viewer state is tied to the anchor by owner_type 'issue_anchor' and the issue's id, as an
  // anchor has no id of its own here.
  exec(
      "INSERT INTO model_viewer_state (owner_type, owner_id, camera_zoom) VALUES "
      "('issue_anchor', 'i', 3);"
      "INSERT INTO jex_issue_anchors (issue_id, anchor_type) VALUES ('i', 'model');");
  // The anchor is copied into a local because only() returns a temporary; vs below refers into
  // this copy and would dangle otherwise.
  auto a = only().anchor;
  ASSERT_TRUE(a);
  const auto& vs = std::get<JexIssueAnchorModel>(*a).viewer_state;
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->camera.zoom, 3.0);
  // The viewer state row stays in place while the anchor changes kind. The read must still succeed
  // and give a canvas anchor, a type with no place for that state.
  exec("UPDATE jex_issue_anchors SET anchor_type = 'canvas'");
  EXPECT_TRUE(std::holds_alternative<JexIssueAnchorCanvas>(*only().anchor));
}

}  // namespace
}  // namespace jex::reader_test
