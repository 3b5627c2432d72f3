// Declarations of the issue tables.
#pragma once

#include <string>

#include "jex/model/project.h"
#include "tables/table.h"

namespace jex::tables {

// The status is stored as its text and read by hand; key sort_order.
const Table<JexIssue>& issues();
// Keys issue_id and sort_order.
const Table<std::string>& issue_assignees();
const Table<std::string>& issue_followers();
// Keys issue_id and sort_order.
const Table<IssueMessage>& issue_messages();
// One actor's reaction: keys message_id, emoji (selected, read by hand) and sort_order.
const Table<std::string>& message_reactions();
// An issue's anchor, key issue_id: the columns of the anchor's kind hold its values, the
// others NULL. Read by hand (the stored anchor type picks the columns and their rules).
const Table<JexIssueAnchor>& issue_anchors();

}  // namespace jex::tables
