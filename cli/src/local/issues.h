// Issues of a local drawing: the argument checks shared with the remote path, the
// listing, and the create and update operations. A change runs in one transaction under
// the drawing lock, is written back after its commit, and is read back alone.
//
// A status change appends an event message whose content is
//   "<!-- plotvane-issue-status-event:v1:{old}:{new} -->" LF label [LF LF reason]
// with the label "Reopened", "Closed" or "Dismissed" and the reason for dismissals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/cli_error.h"
#include "local/drawing_store.h"
#include "local/local_listing.h"
#include "output/records.h"

namespace plotvane::cli {

// Not blank (Unicode White_Space) and at most 1000 scalars untrimmed.
CliResult<void> validate_issue_title(const std::string& title);
// The title rule, then "Provide --title or --status", the status word, the dismissal
// reason, the reason's length: invalid arguments each.
CliResult<void> validate_issue_update(const IssueUpdateRequest& request);

// Live issues (only those whose status equals `status` when given), by local id, each
// with its live messages in their order.
CliResult<std::vector<IssueSummary>> list_local_issues(LocalDrawingStore& store,
                                                       const std::optional<std::string>& status);
// The same listing read twice for printing it as it is read (local_listing.h): the check
// fails exactly where collecting the list fails (every issue row first, then the messages
// of each issue in turn) and keeps nothing; the walk hands each issue with its messages to
// `visit` as it is read.
CliResult<void> check_local_issues(LocalDrawingStore& store,
                                   const std::optional<std::string>& status);
CliResult<void> for_each_local_issue(LocalDrawingStore& store,
                                     const std::optional<std::string>& status,
                                     const RecordVisitor<IssueSummary>& visit);

// A new open issue by "local" (title and content untrimmed; a first message only for a
// non-empty content), committed and written back, then read back.
CliResult<IssueSummary> create_local_issue(LocalDrawingStore& store, const std::string& title,
                                           const std::optional<std::string>& content);

// Applies `request` to the live issue whose id is `issue_id` exactly ("Issue '{}' not
// found" otherwise), committed and written back, then read back.
CliResult<IssueSummary> update_local_issue_status(LocalDrawingStore& store,
                                                  const std::string& issue_id,
                                                  const IssueUpdateRequest& request);

// The content of a status-event message.
std::string issue_status_event_content(std::string_view old_status, std::string_view new_status,
                                       const std::optional<std::string>& reason);

// Unix time in milliseconds (0 before 1970).
std::int64_t now_unix_millis();

}  // namespace plotvane::cli
