// The charter and issues readers: the charter row with its requirement, constraint,
// decision and stakeholder lists, and every issue with its assignees, followers, messages
// with reactions, and anchor.
#include "reader/parts.h"
#include "tables/charter_tables.h"
#include "tables/issue_tables.h"
#include "tables/owner_types.h"

namespace jex::reader {

// Turns the charter and issue tables into model objects, each parent row first and its child lists
// afterwards. read_charter finishes with the charter row before it queries the lists, whereas
// read_issues keeps its query open and completes each issue inside the row callback, through
// read_issue_children. The first failure ends the whole read by way of JEX_TRY, so a caller gets a
// complete result or an error. Some lists that turn out empty are stored as absent; requirements,
// constraints, decisions and messages are handed on as read, even when empty.
CharterPhase charter_phase_from_stored(std::string_view text) {
  if (text == "review") return CharterPhase::Review;
  if (text == "delivery") return CharterPhase::Delivery;
  if (text == "closed") return CharterPhase::Closed;
  return CharterPhase::Intent;
}

IssueStatus issue_status_from_stored(std::string_view text) {
  if (text == "closed") return IssueStatus::Closed;
  if (text == "dismissed") return IssueStatus::Dismissed;
  return IssueStatus::Open;
}

namespace {

// Folds an empty list into an absent value, so the model holds one form for "no rows": a vector of
// two strings comes back as it is, a vector of none as nullopt.
template <class T>
std::optional<std::vector<T>> absent_if_empty(std::vector<T> v) {
  if (v.empty()) return std::nullopt;
  return v;
}

// Prepares a statement for this read alone and maps every row.
template <class T, class F>
Result<std::vector<T>> read_list(ReadContext& ctx, std::string_view sql, F&& map) {
  // q stays open while map runs, and for requirements and decisions map itself queries a child
  // list on the same database.
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  return collect<T>(q, map);
}

Result<std::vector<CharterRequirement>> read_requirements(ReadContext& ctx) {
  static const std::string sql = tables::charter_requirements().select("ORDER BY sort_order");
  static const std::string criteria_sql =
      tables::acceptance_criteria().select("WHERE requirement_id = ?1 ORDER BY sort_order");
  return read_list<CharterRequirement>(ctx, sql, [&](const Row& r) -> Result<CharterRequirement> {
    CharterRequirement req;
    JEX_TRY(tables::charter_requirements().read(r, req));
    // The id bound here was filled in by the table read above, so the two steps cannot change
    // places. This runs one criteria query for each requirement.
    JEX_TRY_ASSIGN(auto criteria, text_list(ctx, criteria_sql, req.id));
    req.acceptance_criteria = absent_if_empty(std::move(criteria));
    return req;
  });
}

Result<std::vector<CharterConstraint>> read_constraints(ReadContext& ctx) {
  static const std::string sql = tables::charter_constraints().select("ORDER BY sort_order");
  return read_list<CharterConstraint>(ctx, sql, [](const Row& r) -> Result<CharterConstraint> {
    CharterConstraint c;
    JEX_TRY(tables::charter_constraints().read(r, c));
    return c;
  });
}

Result<std::vector<CharterDecision>> read_decisions(ReadContext& ctx) {
  static const std::string sql = tables::charter_decisions().select("ORDER BY sort_order");
  static const std::string issues_sql =
      tables::decision_issue_ids().select("WHERE decision_id = ?1 ORDER BY sort_order");
  return read_list<CharterDecision>(ctx, sql, [&](const Row& r) -> Result<CharterDecision> {
    CharterDecision d;
    JEX_TRY(tables::charter_decisions().read(r, d));
    JEX_TRY_ASSIGN(auto issues, text_list(ctx, issues_sql, d.id));
    // A decision tied to no issue gets an absent list, not an empty one.
    d.issue_ids = absent_if_empty(std::move(issues));
    return d;
  });
}

// An empty table gives an empty vector here; read_charter turns that into an absent list.
Result<std::vector<CharterStakeholder>> read_stakeholders(ReadContext& ctx) {
  static const std::string sql = tables::charter_stakeholders().select("ORDER BY sort_order");
  return read_list<CharterStakeholder>(ctx, sql, [](const Row& r) -> Result<CharterStakeholder> {
    CharterStakeholder s;
    JEX_TRY(tables::charter_stakeholders().read(r, s));
    return s;
  });
}

// Groups the rows of one message into lists of actors by emoji, or gives nullopt when there are
// none. Rows (x, a), (x, b), (y, a) become x: [a, b] and y: [a], the actors of each emoji in sort
// order.
Result<std::optional<TextMap<std::vector<std::string>>>> read_reactions(
    ReadContext& ctx, std::string_view message_id) {
  const auto& table = tables::message_reactions();
  static const std::string sql = table.select("WHERE message_id = ?1 ORDER BY emoji, sort_order");
  static const int emoji_col = table.index_of("emoji");
  JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
  JEX_TRY(bind_checked(q, 1, message_id));
  TextMap<std::vector<std::string>> map;
  // Groups are gathered in a vector, where back() is the one being filled; each emoji then enters
  // the map once, with its finished list.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    JEX_TRY_ASSIGN(std::string emoji, r.text(emoji_col));
    std::string actor;
    // The table's mapped value is the actor alone, which is why the emoji is taken from its own
    // column.
    JEX_TRY(table.read(r, actor));
    // Rows come ordered by emoji, so one emoji's rows are adjacent.
    if (groups.empty() || groups.back().first != emoji)
      groups.emplace_back(std::move(emoji), std::vector<std::string>{});
    groups.back().second.push_back(std::move(actor));
    return {};
  }));
  if (groups.empty()) return std::optional<TextMap<std::vector<std::string>>>{};
  for (auto& [emoji, actors] : groups) map.set(std::move(emoji), std::move(actors));
  return std::optional<TextMap<std::vector<std::string>>>(std::move(map));
}

Result<std::vector<IssueMessage>> read_messages(ReadContext& ctx, std::string_view issue_id) {
  std::vector<IssueMessage> messages;
  {
    static const std::string sql =
        tables::issue_messages().select("WHERE issue_id = ?1 ORDER BY sort_order");
    JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
    JEX_TRY(bind_checked(q, 1, issue_id));
    JEX_TRY_ASSIGN(messages, collect<IssueMessage>(q, [](const Row& r) -> Result<IssueMessage> {
                     IssueMessage m;
                     JEX_TRY(tables::issue_messages().read(r, m));
                     return m;
                   }));
  }
  // Starts only when the message statement has left its block, so no message row is held open
  // while the reactions queries step.
  for (auto& m : messages) {
    JEX_TRY_ASSIGN(m.reactions, read_reactions(ctx, m.id));
  }
  return messages;
}

// A NULL coordinate reads as 0.0; any other unreadable value fails.
Result<double> coordinate(const Row& r, int i) {
  JEX_TRY_ASSIGN(auto v, r.opt_real(i));
  return v.value_or(0.0);
}

// Chooses the anchor variant from anchor_type and reads just the columns that variant uses, so a
// bad value in another variant's column does no harm. An issue without an anchor row gives
// nullopt.
Result<std::optional<JexIssueAnchor>> read_anchor(ReadContext& ctx, std::string_view issue_id) {
  using Out = std::optional<JexIssueAnchor>;
  const auto& table = tables::issue_anchors();
  static const std::string sql = table.select("WHERE issue_id = ?1");
  static const int type_col = table.index_of("anchor_type");
  // Where a group has several columns, the index marks its first and the rest are reached by
  // adding to it: canvas y is canvas + 1, the z of a model point is point + 2. These columns must
  // stay adjacent and in this order in the table's select list.
  static const int canvas = table.index_of("canvas_x");
  static const int element_col = table.index_of("element_id");
  static const int anchor_at = table.index_of("anchor_x");
  static const int point = table.index_of("model_point_x");
  static const int normal = table.index_of("model_normal_x");
  static const int topology = table.index_of("topology_id");
  JexIssueAnchor anchor;
  {
    JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
    JEX_TRY(bind_checked(q, 1, issue_id));
    JEX_TRY_ASSIGN(bool has_row, step(q));
    if (!has_row) return Out{};
    Row r = q.row();
    JEX_TRY_ASSIGN(std::string type, r.text(type_col));
    if (type == "canvas") {
      JexIssueAnchorCanvas c;
      JEX_TRY_ASSIGN(c.x, coordinate(r, canvas));
      JEX_TRY_ASSIGN(c.y, coordinate(r, canvas + 1));
      anchor = c;
    } else if (type == "element") {
      JexIssueAnchorElement e;
      JEX_TRY_ASSIGN(auto element_id, r.opt_text(element_col));
      // A NULL element id becomes an empty string and the anchor is kept.
      e.element_id = element_id.value_or("");
      // These offsets stay absent when NULL, unlike canvas coordinates, which become 0.0.
      JEX_TRY_ASSIGN(e.anchor_x, r.opt_real(anchor_at));
      JEX_TRY_ASSIGN(e.anchor_y, r.opt_real(anchor_at + 1));
      anchor = std::move(e);
    } else if (type == "model") {
      JexIssueAnchorModel m;
      JEX_TRY_ASSIGN(auto element_id, r.opt_text(element_col));
      m.element_id = element_id.value_or("");
      for (int i = 0; i < 3; ++i) {
        JEX_TRY_ASSIGN(m.point[i], coordinate(r, point + i));
      }
      // The x component decides whether there is a normal at all: NULL leaves it unset even if y
      // and z hold values, and an error in x fails the read. A stored (0.5, NULL, 1.0) gives {0.5,
      // 0.0, 1.0}.
      JEX_TRY_ASSIGN(auto nx, r.opt_real(normal));
      if (nx) {
        // The y and z of a normal read as 0.0 when NULL or unreadable.
        auto ny = r.opt_real(normal + 1), nz = r.opt_real(normal + 2);
        m.normal = std::array<double, 3>{*nx, ny && *ny ? **ny : 0.0, nz && *nz ? **nz : 0.0};
      }
      JEX_TRY_ASSIGN(m.topology_id, r.opt_text(topology));
      anchor = std::move(m);
    } else {
      // Any other type still gives the issue an anchor, at the canvas origin, instead of failing
      // the read.
      anchor = JexIssueAnchorCanvas{0.0, 0.0};
    }
  }
  // The viewer state is keyed by the issue's id, not by an id of the anchor, and is queried once
  // the anchor statement has gone out of scope.
  if (auto* model = std::get_if<JexIssueAnchorModel>(&anchor)) {
    JEX_TRY_ASSIGN(model->viewer_state,
                   read_viewer_state(ctx, tables::owner::kIssueAnchor, issue_id));
  }
  return Out(std::move(anchor));
}

// Completes one issue with its child rows, after its own row has been read.
Result<void> read_issue_children(ReadContext& ctx, JexIssue& issue) {
  static const std::string assignees_sql =
      tables::issue_assignees().select("WHERE issue_id = ?1 ORDER BY sort_order");
  static const std::string followers_sql =
      tables::issue_followers().select("WHERE issue_id = ?1 ORDER BY sort_order");
  // The order of these steps settles which error is reported when several child tables are bad:
  // assignees, followers, messages, then the anchor.
  JEX_TRY_ASSIGN(auto assignees, text_list(ctx, assignees_sql, issue.id));
  issue.assignee_ids = absent_if_empty(std::move(assignees));
  JEX_TRY_ASSIGN(auto followers, text_list(ctx, followers_sql, issue.id));
  issue.follower_ids = absent_if_empty(std::move(followers));
  JEX_TRY_ASSIGN(issue.messages, read_messages(ctx, issue.id));
  JEX_TRY_ASSIGN(issue.anchor, read_anchor(ctx, issue.id));
  return {};
}

}  // namespace

// Reads the row with id 1 and then the lists. Without that row the result is nullopt and the list
// tables are not queried, even if they hold rows.
Result<std::optional<JexCharter>> read_charter(ReadContext& ctx) {
  using Out = std::optional<JexCharter>;
  JexCharter charter;
  {
    const auto& table = tables::charters();
    static const std::string sql = table.select("WHERE id = 1");
    static const int phase_col = table.index_of("phase");
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
    JEX_TRY_ASSIGN(bool has_row, step(q));
    if (!has_row) return Out{};
    Row r = q.row();
    JEX_TRY(table.read(r, charter));
    // An unknown phase text falls back to Intent, whereas an error from r.text ends the read.
    JEX_TRY_ASSIGN(std::string phase, r.text(phase_col));
    charter.phase = charter_phase_from_stored(phase);
  }
  // The list queries carry no charter id: each takes its whole table, which relies on a document
  // having a single charter.
  JEX_TRY_ASSIGN(charter.requirements, read_requirements(ctx));
  JEX_TRY_ASSIGN(charter.constraints, read_constraints(ctx));
  JEX_TRY_ASSIGN(charter.decisions, read_decisions(ctx));
  JEX_TRY_ASSIGN(auto stakeholders, read_stakeholders(ctx));
  charter.stakeholders = absent_if_empty(std::move(stakeholders));
  return Out(std::move(charter));
}

Result<std::vector<JexIssue>> read_issues(ReadContext& ctx) {
  const auto& table = tables::issues();
  // local_id breaks ties, so issues that share a sort order still come out in a settled order.
  static const std::string sql = table.select("ORDER BY sort_order, local_id");
  static const int status_col = table.index_of("status");
  JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), sql));
  return collect<JexIssue>(q, [&](const Row& r) -> Result<JexIssue> {
    JexIssue issue;
    JEX_TRY(table.read(r, issue));
    JEX_TRY_ASSIGN(std::string status, r.text(status_col));
    issue.status = issue_status_from_stored(status);
    // The child statements are other texts, so they can run while this one is open.
    JEX_TRY(read_issue_children(ctx, issue));
    return issue;
  });
}

}  // namespace jex::reader
