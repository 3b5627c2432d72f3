// Issues with their assignees, followers, messages, reactions and anchors; a model anchor's
// viewer state goes to the shared viewer-state table with owner type "issue_anchor".
#include "tables/issue_tables.h"

#include <variant>

#include "storage/writer/writer_steps.h"
#include "tables/owner_types.h"

namespace jex::writer {

namespace {

// Writes the assignees or followers of one issue; a repeated identifier keeps the position
// of its last occurrence.
Status write_issue_actor_list(Context& ctx, const tables::Table<std::string>& table,
                              const std::string& issue_id,
                              const std::optional<std::vector<std::string>>& actors) {
  if (!actors) return {};
  for (std::size_t i = 0; i < actors->size(); ++i) {
    JEX_TRY(insert(ctx, table, (*actors)[i], {issue_id, static_cast<std::int32_t>(i)}));
  }
  return {};
}

Status write_messages(Context& ctx, const JexIssue& issue) {
  for (std::size_t j = 0; j < issue.messages.size(); ++j) {
    const IssueMessage& m = issue.messages[j];
    JEX_TRY(insert(ctx, tables::issue_messages(), m, {issue.id, static_cast<std::int32_t>(j)}));
    if (!m.reactions) continue;
    for (const auto& [emoji, actors] : *m.reactions) {
      for (std::size_t k = 0; k < actors.size(); ++k) {
        JEX_TRY(insert(ctx, tables::message_reactions(), actors[k],
                       {m.id, emoji, static_cast<std::int32_t>(k)}));
      }
    }
  }
  return {};
}

Status write_anchor(Context& ctx, const JexIssue& issue) {
  if (!issue.anchor) return {};
  JEX_TRY(insert(ctx, tables::issue_anchors(), *issue.anchor, {issue.id}));
  const auto* model = std::get_if<JexIssueAnchorModel>(&*issue.anchor);
  if (!model || !model->viewer_state) return {};
  return write_viewer_state(ctx, tables::owner::kIssueAnchor, issue.id, *model->viewer_state);
}

}  // namespace

Status write_issues(Context& ctx, const std::vector<JexIssue>& issues) {
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const JexIssue& issue = issues[i];
    JEX_TRY(insert(ctx, tables::issues(), issue, {static_cast<std::int32_t>(i)}));
    JEX_TRY(write_issue_actor_list(ctx, tables::issue_assignees(), issue.id, issue.assignee_ids));
    JEX_TRY(write_issue_actor_list(ctx, tables::issue_followers(), issue.id, issue.follower_ids));
    JEX_TRY(write_messages(ctx, issue));
    JEX_TRY(write_anchor(ctx, issue));
  }
  return {};
}

}  // namespace jex::writer
