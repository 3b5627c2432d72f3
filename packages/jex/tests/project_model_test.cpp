// The project records (charter, issues, version graph, external files) as plain values:
// they build, compare, and the named enumerations map to and from their exact texts.
#include <gtest/gtest.h>

#include "jex/model/project.h"

namespace jex {
namespace {

// Fills each record with a few fields, nested optionals and lists included, copies it and compares
// the copy with its source through operator==. Only the charter is also changed after copying, to
// show inequality. The second test checks a sample of the conversions between enumerators and
// texts in both directions, with no value as the answer to an unknown text.
TEST(ProjectModel, RecordsBuildAndCompareByValue) {
  JexCharter charter;
  charter.title = "t";
  charter.phase = CharterPhase::Review;
  CharterStakeholder owner;
  owner.actor.identifier = "u1";
  owner.actor.name = "Ann";
  owner.role = "owner";
  charter.stakeholders.emplace().push_back(owner);
  JexCharter copy = charter;
  EXPECT_EQ(copy, charter);
  // Clearing leaves the optional engaged with an empty list while the source keeps its one
  // stakeholder, so the inequality also shows that the copy owns its list.
  copy.stakeholders->clear();
  EXPECT_NE(copy, charter);

  JexIssue issue;
  issue.id = "i1";
  issue.status = IssueStatus::Dismissed;
  JexIssueAnchorModel model;
  model.element_id = "m";
  model.point = {0, 0, 1};
  issue.anchor = model;
  IssueMessage msg;
  msg.id = "m1";
  msg.reactions.emplace().set("+1", {"u1"});
  issue.messages.push_back(msg);
  EXPECT_EQ(anchor_type_text(*issue.anchor), "model");
  EXPECT_EQ(JexIssue(issue), issue);

  VersionGraph graph;
  graph.checkpoints.emplace_back().data = {1, 2};
  graph.deltas.emplace_back().base_checkpoint_id = "c1";
  graph.chains.emplace_back().migration.emplace();
  EXPECT_EQ(VersionGraph(graph), graph);

  ExternalFile file;
  file.id = "f";
  ExternalFileRevision rev;
  rev.id = "r";
  rev.locator.emplace().path = "/x";
  file.revisions.set("r", rev);
  EXPECT_EQ(ExternalFile(file), file);
}

TEST(ProjectModel, EnumerationTextsAreExactAndCaseSensitive) {
  EXPECT_EQ(to_text(CharterPhase::Delivery), "delivery");
  EXPECT_EQ(to_text(IssueStatus::Closed), "closed");
  EXPECT_EQ(to_text(ExternalFileLocatorKind::Relative), "relative");
  EXPECT_EQ(charter_phase_from_text("closed"), CharterPhase::Closed);
  // Only the first letter differs from the accepted "closed" above, so a lookup that ignored case
  // would fail here.
  EXPECT_EQ(charter_phase_from_text("Closed"), std::nullopt);
  EXPECT_EQ(issue_status_from_text("dismissed"), IssueStatus::Dismissed);
  EXPECT_EQ(locator_kind_from_text("absolute"), ExternalFileLocatorKind::Absolute);
  EXPECT_EQ(locator_kind_from_text("ABSOLUTE"), std::nullopt);
}

}  // namespace
}  // namespace jex
