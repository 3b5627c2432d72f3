/*
 * Reads, creates and changes the issues of an open local drawing and the messages under them, in
 * the tables jex_issues and jex_issue_messages. Every listing goes through each_issue_row, which
 * steps the live issues by local id, while messages_of fetches one issue's messages. A change is
 * validated first, runs inside in_write_transaction, is handed to write_back_local_drawing, and
 * the issue is then read again from the store, so the caller gets what was stored and not what was
 * asked for. A status change also leaves a message in the issue's thread, built by
 * issue_status_event_content.
 */
#include "local/issues.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "errors/from_library.h"
#include "local/column_reader.h"
#include "local/local_messages.h"
#include "local/local_queries.h"
#include "local/sql_transaction.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace msg = local_messages;
namespace utf8 = platform::utf8;

namespace {

// Both limits count Unicode scalars, not bytes: a title of 1000 "é" passes although it takes 2000
// bytes in UTF-8.
constexpr std::size_t kMaxTitle = 1000;
constexpr std::size_t kMaxReason = 20000;

// The column order is the index order issue_from_row reads by, so the two change together. The
// text ends inside the WHERE clause so that each_issue_row can append further AND conditions.
constexpr std::string_view kIssueColumns =
    "SELECT id, local_id, title, status, dismissed_reason, author_id, created_at, updated_at "
    "FROM jex_issues WHERE deleted_at IS NULL";

// A title of nothing but white space is refused, the empty one included. The text is only tested
// here: a title with spaces around it is stored with them.
bool title_ok(const std::string& title) {
  return !utf8::is_blank(title) && utf8::count_scalars(title) <= kMaxTitle;
}

// The live messages of one issue in thread order. One failing row fails the whole call, so a
// caller never takes a shortened thread for a complete one.
CliResult<std::vector<IssueMessageSummary>> messages_of(LocalDrawingStore& store,
                                                        const std::string& issue_id) {
  auto stmt = store.statements().get(
      "SELECT id, author_name, content, created_at FROM jex_issue_messages WHERE issue_id = ? "
      "AND deleted_at IS NULL ORDER BY sort_order ASC");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  stmt->bind_text(1, issue_id);
  std::vector<IssueMessageSummary> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(from_library::sqlite(row.error()));
    if (!*row) break;
    ColumnReader r(stmt->get());
    IssueMessageSummary m;
    m.id = r.text(0);
    m.author_name = r.optional_text(1);
    m.content = r.text(2);
    m.created_at = r.integer(3);
    // One check after the last column covers the whole row; it comes before the push so that a
    // refused value never reaches the list.
    if (!r.ok()) return fail(r.error());
    out.push_back(std::move(m));
  }
  return out;
}

IssueSummary issue_from_row(ColumnReader& r) {
  IssueSummary issue;
  issue.id = r.text(0);
  issue.local_id = r.integer(1);
  issue.title = r.text(2);
  issue.status = r.text(3);
  issue.dismissed_reason = r.optional_text(4);
  issue.author_id = r.text(5);
  issue.created_at = r.integer(6);
  issue.updated_at = r.integer(7);
  return issue;
}

// Steps the live issues, optionally narrowed to one status and/or one issue id, by local
// id, handing each (without its messages) to `step`; the first failure of a row or of
// `step` ends the walk.
CliResult<void> each_issue_row(LocalDrawingStore& store, const std::optional<std::string>& status,
                               const std::optional<std::string>& id,
                               const std::function<CliResult<void>(IssueSummary&&)>& step) {
  // The values are bound, never written into the SQL, so only four texts can arise: no filter,
  // status, id, or both.
  std::string sql(kIssueColumns);
  if (status) sql += " AND status = ?";
  if (id) sql += " AND id = ?";
  sql += " ORDER BY local_id ASC";
  auto stmt = store.statements().get(sql);
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  // The numbering follows the order in which the conditions were appended: with both filters
  // status is 1 and id is 2, with the id alone it is 1.
  int index = 1;
  if (status) stmt->bind_text(index++, *status);
  if (id) stmt->bind_text(index++, *id);
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(from_library::sqlite(row.error()));
    if (!*row) break;
    ColumnReader r(stmt->get());
    IssueSummary issue = issue_from_row(r);
    if (!r.ok()) return fail(r.error());
    if (auto done = step(std::move(issue)); !done) return done;
  }
  return {};
}

// The listing collected: every issue row first, then the messages of each.
CliResult<std::vector<IssueSummary>> read_issues(LocalDrawingStore& store,
                                                 const std::optional<std::string>& status,
                                                 const std::optional<std::string>& id) {
  std::vector<IssueSummary> issues;
  auto rows = each_issue_row(store, status, id, [&](IssueSummary&& issue) -> CliResult<void> {
    issues.push_back(std::move(issue));
    return {};
  });
  if (!rows) return fail(std::move(rows).error());
  // Runs only once the walk above has ended, so a bad issue row is reported before any message is
  // read. check_local_issues keeps the same order of failures.
  for (auto& issue : issues) {
    auto messages = messages_of(store, issue.id);
    if (!messages) return fail(std::move(messages).error());
    issue.messages = std::move(*messages);
  }
  return issues;
}

// The issue with its messages as the store now holds it, for the answer to a create or an update.
// The id filter leaves at most the one issue; an empty result means it is no longer among the live
// rows.
CliResult<IssueSummary> read_back(LocalDrawingStore& store, const std::string& id) {
  auto issues = read_issues(store, std::nullopt, id);
  if (!issues) return fail(std::move(issues).error());
  if (issues->empty()) return fail(msg::issue_missing_after_change(id));
  return std::move(issues->front());
}

CliResult<void> run(jex::Statement& stmt) {
  if (auto done = stmt.run(); !done) return fail(from_library::sqlite(done.error()));
  return {};
}

struct OldState {
  std::string status;
  std::optional<std::string> reason;
};

// The status and reason before an update. It also decides whether the issue exists for
// apply_update: an unknown id and a deleted issue both end in issue_not_found, before anything is
// written.
CliResult<OldState> old_state(LocalDrawingStore& store, const std::string& issue_id) {
  auto stmt = store.statements().get(
      "SELECT status,dismissed_reason FROM jex_issues WHERE id=? AND deleted_at IS NULL");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  stmt->bind_text(1, issue_id);
  auto row = stmt->step();
  if (!row) return fail(from_library::sqlite(row.error()));
  if (!*row) return fail(msg::issue_not_found(issue_id));
  ColumnReader r(stmt->get());
  OldState state{r.text(0), r.optional_text(1)};
  if (!r.ok()) return fail(r.error());
  return state;
}

// Every word other than "open" and "closed" falls through to "Dismissed", so a new status needs a
// branch here as well as in validate_issue_update.
std::string_view label_of(std::string_view status) {
  if (status == "open") return "Reopened";
  if (status == "closed") return "Closed";
  return "Dismissed";
}

CliResult<std::string> insert_issue(LocalDrawingStore& store, const std::string& title,
                                    const std::optional<std::string>& content) {
  auto id = query_local_text(store, "SELECT lower(hex(randomblob(16)))");
  if (!id) return fail(std::move(id).error());
  // Deleted issues count too, as there is no deleted_at condition: with 1 and 2 live and 3 deleted
  // the new issue gets 4, so a number is not handed out again while its row remains. An empty
  // table gives 1. The number also serves as the issue's sort_order.
  auto local_id =
      query_local_integer(store, "SELECT COALESCE(MAX(local_id), 0) + 1 FROM jex_issues");
  if (!local_id) return fail(std::move(local_id).error());
  const std::int64_t now = now_unix_millis();
  {
    auto stmt = store.statements().get(
        "INSERT INTO jex_issues (id,local_id,title,status,author_id,created_at,updated_at,"
        "sort_order) VALUES (?,?,?,'open','local',?,?,?)");
    if (!stmt) return fail(from_library::sqlite(stmt.error()));
    stmt->bind_text(1, *id).bind_int(2, *local_id).bind_text(3, title);
    stmt->bind_int(4, now).bind_int(5, now).bind_int(6, *local_id);
    if (auto done = run(*stmt); !done) return fail(std::move(done).error());
  }
  // Absent or empty content makes an issue without messages. Otherwise the text becomes the first
  // message, at sort_order 0, with the issue's own creation time.
  if (content && !content->empty()) {
    auto stmt = store.statements().get(
        "INSERT INTO jex_issue_messages (id,issue_id,author_identifier,author_name,content,"
        "created_at,sort_order) VALUES (lower(hex(randomblob(16))),?,'local','Local user',?,?,0)");
    if (!stmt) return fail(from_library::sqlite(stmt.error()));
    stmt->bind_text(1, *id).bind_text(2, *content).bind_int(3, now);
    if (auto done = run(*stmt); !done) return fail(std::move(done).error());
  }
  return *id;
}

// Works inside the caller's transaction, so the changed row and the message about it are kept or
// dropped together.
CliResult<void> apply_update(LocalDrawingStore& store, const std::string& issue_id,
                             const IssueUpdateRequest& request) {
  auto old = old_state(store, issue_id);
  if (!old) return fail(std::move(old).error());
  const std::int64_t now = now_unix_millis();
  const std::string new_status = request.status.value_or(old->status);
  // The old reason stays unless a new one replaces it, so closing or reopening a dismissed issue
  // keeps its reason in the row. A reason sent with "open" or "closed" is ignored. One sent with
  // only a title does count if the issue is already dismissed, because new_status is then the old
  // "dismissed".
  std::optional<std::string> new_reason = old->reason;
  if (new_status == "dismissed" && request.dismissedReason &&
      !utf8::is_blank(*request.dismissedReason)) {
    new_reason = std::string(utf8::trim_white_space(*request.dismissedReason));
  }
  {
    // A title not given is bound as NULL and COALESCE keeps the stored one. The WHERE needs no
    // deleted_at test, since old_state has already found the issue live. updated_at moves even
    // when no value differs.
    auto stmt = store.statements().get(
        "UPDATE jex_issues SET title=COALESCE(?,title),status=?,dismissed_reason=?,updated_at=? "
        "WHERE id=?");
    if (!stmt) return fail(from_library::sqlite(stmt.error()));
    stmt->bind_opt_text(1, request.title).bind_text(2, new_status);
    stmt->bind_opt_text(3, new_reason).bind_int(4, now).bind_text(5, issue_id);
    if (auto done = run(*stmt); !done) return fail(std::move(done).error());
  }
  const bool changed = new_status != old->status;
  // Dismissing again with another reason is worth a message although the status stays: "dup" to
  // "by design" adds one, "dup" to " dup " does not, as the reason was trimmed above. A change of
  // title alone adds none.
  const bool redismissed = !changed && new_status == "dismissed" && new_reason != old->reason;
  if (!changed && !redismissed) return {};
  const std::string content = issue_status_event_content(old->status, new_status, new_reason);
  // The message goes to the end of the thread: the highest sort_order, deleted messages included,
  // plus one. An issue without messages gives -1 + 1 = 0, the place insert_issue uses for a first
  // message.
  auto stmt = store.statements().get(
      "INSERT INTO jex_issue_messages (id,issue_id,author_identifier,author_name,content,"
      "created_at,sort_order) VALUES (lower(hex(randomblob(16))),?,'local','Local user',?,?,"
      "(SELECT COALESCE(MAX(sort_order),-1)+1 FROM jex_issue_messages WHERE issue_id=?))");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  stmt->bind_text(1, issue_id).bind_text(2, content).bind_int(3, now).bind_text(4, issue_id);
  return run(*stmt);
}

}  // namespace

std::int64_t now_unix_millis() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, so the stored times are never negative.
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

// The text has a comment line naming both statuses, then the label. From "open" to "dismissed"
// with reason "dup" it is "<!-- plotvane-issue-status-event:v1:open:dismissed -->", a line break,
// "Dismissed", an empty line and "dup". Other new statuses end after the label, even when a reason
// is passed.
std::string issue_status_event_content(std::string_view old_status, std::string_view new_status,
                                       const std::optional<std::string>& reason) {
  std::string content = fmt::format("<!-- plotvane-issue-status-event:v1:{}:{} -->\n{}", old_status,
                                    new_status, label_of(new_status));
  if (new_status == "dismissed") {
    content += "\n\n";
    content += reason.value_or("");
  }
  return content;
}

CliResult<void> validate_issue_title(const std::string& title) {
  if (!title_ok(title)) return fail(msg::issue_title_length());
  return {};
}

// The order of the tests decides which error a request with several mistakes gets: title, nothing
// to change, status word, missing reason, reason length. It needs no store, so a request can be
// refused before a drawing is opened.
CliResult<void> validate_issue_update(const IssueUpdateRequest& request) {
  if (request.title && !title_ok(*request.title)) return fail(msg::issue_title_length());
  if (!request.title && !request.status) return fail(msg::provide_title_or_status());
  if (request.status) {
    const std::string& s = *request.status;
    if (s != "open" && s != "closed" && s != "dismissed") return fail(msg::issue_status_word());
    if (s == "dismissed" &&
        (!request.dismissedReason || utf8::is_blank(*request.dismissedReason))) {
      return fail(msg::dismiss_requires_reason());
    }
  }
  // Holds for any status, also where the reason would be ignored, and counts the text before it is
  // trimmed.
  if (request.dismissedReason && utf8::count_scalars(*request.dismissedReason) > kMaxReason) {
    return fail(msg::dismissal_reason_too_long());
  }
  return {};
}

CliResult<std::vector<IssueSummary>> list_local_issues(LocalDrawingStore& store,
                                                       const std::optional<std::string>& status) {
  return read_issues(store, status, std::nullopt);
}

// Finds out whether a listing would fail without handing any issue over: first every issue row,
// then every thread, the order read_issues fails in.
CliResult<void> check_local_issues(LocalDrawingStore& store,
                                   const std::optional<std::string>& status) {
  auto rows = each_issue_row(store, status, std::nullopt,
                             [](IssueSummary&&) -> CliResult<void> { return {}; });
  if (!rows) return rows;
  return each_issue_row(store, status, std::nullopt, [&](IssueSummary&& issue) -> CliResult<void> {
    auto messages = messages_of(store, issue.id);
    if (!messages) return fail(std::move(messages).error());
    return {};
  });
}

CliResult<void> for_each_local_issue(LocalDrawingStore& store,
                                     const std::optional<std::string>& status,
                                     const RecordVisitor<IssueSummary>& visit) {
  // Holds one issue at a time instead of the whole list. The price is that a failure at the third
  // issue comes after two have been visited; check_local_issues run beforehand finds such a
  // failure first.
  return each_issue_row(store, status, std::nullopt, [&](IssueSummary&& issue) -> CliResult<void> {
    auto messages = messages_of(store, issue.id);
    if (!messages) return fail(std::move(messages).error());
    issue.messages = std::move(*messages);
    visit(std::move(issue));
    return {};
  });
}

CliResult<IssueSummary> create_local_issue(LocalDrawingStore& store, const std::string& title,
                                           const std::optional<std::string>& content) {
  if (auto valid = validate_issue_title(title); !valid) return fail(std::move(valid).error());
  auto id = in_write_transaction(store, [&] { return insert_issue(store, title, content); });
  if (!id) return fail(std::move(id).error());
  // Must follow the finished transaction: for a compressed drawing this step turns the copy's
  // database into the new file, and uncommitted rows would not be in it.
  if (auto written = write_back_local_drawing(store); !written)
    return fail(std::move(written).error());
  return read_back(store, *id);
}

CliResult<IssueSummary> update_local_issue_status(LocalDrawingStore& store,
                                                  const std::string& issue_id,
                                                  const IssueUpdateRequest& request) {
  if (auto valid = validate_issue_update(request); !valid) return fail(std::move(valid).error());
  auto applied = in_write_transaction(store, [&]() -> CliResult<bool> {
    auto done = apply_update(store, issue_id, request);
    if (!done) return fail(std::move(done).error());
    // The value carries nothing; only success or failure is looked at below.
    return true;
  });
  if (!applied) return fail(std::move(applied).error());
  if (auto written = write_back_local_drawing(store); !written)
    return fail(std::move(written).error());
  return read_back(store, issue_id);
}

}  // namespace plotvane::cli
