/*
 * Maps issues, the people attached to them, their messages, reactions and anchors to SQLite rows.
 * Parent ids and list positions are keys supplied by the caller, since the records do not carry
 * them. An anchor is a variant: its table has columns for all kinds, and a row fills those of the
 * kind it holds and leaves the others NULL.
 */
#include "tables/issue_tables.h"

#include <optional>
#include <variant>

namespace jex::tables {

namespace {

using Anchor = JexIssueAnchor;

// A column of one anchor kind `K`: `value(const K&)` while the anchor is of that kind, NULL
// otherwise.
template <class K, auto Value>
constexpr Column<Anchor> anchor_column(std::string_view name, Form form) {
  // std::get_if returns null when the anchor holds another kind, which selects the NULL branch. A
  // canvas anchor at (10, 20) thus fills canvas_x and canvas_y and leaves anchor_x and the model
  // columns NULL. Value is a template argument, so the lambda needs no capture to reach it.
  return Column<Anchor>{name, form, [](Statement& s, int i, const Anchor& a) {
                          if (const K* k = std::get_if<K>(&a))
                            bind_value(s, i, Value(*k));
                          else
                            s.bind_null(i);
                        }};
}

// The element id, which element and model anchors both have.
void bind_anchor_element(Statement& s, int i, const Anchor& a) {
  // Two kinds share this column, so a filled element_id does not reveal the kind; anchor_type
  // does. A canvas anchor gets NULL.
  if (const auto* e = std::get_if<JexIssueAnchorElement>(&a))
    s.bind_text(i, e->element_id);
  else if (const auto* m = std::get_if<JexIssueAnchorModel>(&a))
    s.bind_text(i, m->element_id);
  else
    s.bind_null(i);
}

template <std::size_t I>
constexpr Column<Anchor> model_point(std::string_view name) {
  // A model anchor has its point in any case, so NULL here means that the anchor is of another
  // kind.
  return anchor_column<JexIssueAnchorModel,
                       [](const JexIssueAnchorModel& m) { return m.point[I]; }>(name, Form::Real);
}

template <std::size_t I>
constexpr Column<Anchor> model_normal(std::string_view name) {
  // The normal is optional, so NULL means either another kind or a model anchor without a normal.
  // A normal (0, 0, 1) fills the three columns with 0, 0 and 1.
  return anchor_column<JexIssueAnchorModel, [](const JexIssueAnchorModel& m) {
    return m.normal ? std::optional<double>((*m.normal)[I]) : std::nullopt;
  }>(name, Form::Real);
}

// Assignees and followers have the same columns, so both tables build them here. The record is the
// actor's identifier itself.
std::vector<Column<std::string>> actor_list() {
  return {key<std::string>("issue_id", Form::Text),
          item<std::string, rule::Text>("actor_identifier", Form::Text),
          key<std::string>("sort_order", Form::Int32)};
}

}  // namespace

// status is stored as the text that to_text gives, not as a number, so changing those texts would
// affect rows already written.
const Table<JexIssue>& issues() {
  using R = JexIssue;
  static const Table<R> t(
      "jex_issues", Verb::Insert,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::I64, &R::local_id>("local_id", Form::Int64),
       col<rule::Text, &R::title>("title", Form::Text),
       custom<R>("status", Form::Text,
                 [](Statement& s, int i, const R& r) { s.bind_text(i, to_text(r.status)); }),
       col<rule::OptText, &R::dismissed_reason>("dismissed_reason", Form::Text),
       col<rule::OptI64, &R::due_date>("due_date", Form::Int64),
       col<rule::Text, &R::author_id>("author_id", Form::Text),
       col<rule::I64, &R::created_at>("created_at", Form::Int64),
       col<rule::I64, &R::updated_at>("updated_at", Form::Int64),
       col<rule::OptI64, &R::deleted_at>("deleted_at", Form::Int64),
       key<R>("sort_order", Form::Int32)});
  return t;
}

// With a, b, a at positions 0 to 2, the third insert replaces the first row, leaving b at 1 and a
// at 2. The file lists of doc elements do the reverse and keep the first.
const Table<std::string>& issue_assignees() {
  // A repeated identifier keeps the position of its last occurrence.
  static const Table<std::string> t("jex_issue_assignees", Verb::InsertOrReplace, actor_list());
  return t;
}

// Shares the verb as well as the columns of the assignees, so repeats are resolved in the same
// way.
const Table<std::string>& issue_followers() {
  static const Table<std::string> t("jex_issue_followers", Verb::InsertOrReplace, actor_list());
  return t;
}

// The nested author becomes two columns, of which only the name is optional.
const Table<IssueMessage>& issue_messages() {
  using R = IssueMessage;
  static const Table<R> t(
      "jex_issue_messages", Verb::Insert,
      {col<rule::Text, &R::id>("id", Form::Text), key<R>("issue_id", Form::Text),
       col<rule::Text, &R::author, &ActorRef::identifier>("author_identifier", Form::Text),
       col<rule::OptText, &R::author, &ActorRef::name>("author_name", Form::Text),
       col<rule::Text, &R::content>("content", Form::Text),
       col<rule::OptText, &R::reply_to_id>("reply_to_id", Form::Text),
       col<rule::I64, &R::created_at>("created_at", Form::Int64),
       col<rule::OptI64, &R::edited_at>("edited_at", Form::Int64),
       col<rule::OptI64, &R::deleted_at>("deleted_at", Form::Int64),
       key<R>("sort_order", Form::Int32)});
  return t;
}

// One row per actor and emoji: two actors with the same emoji give two rows that repeat it. The
// emoji is a key because the record is only the actor, and it is selected so that the reader can
// tell which emoji a row belongs to.
const Table<std::string>& message_reactions() {
  using R = std::string;
  static const Table<R> t(
      "jex_issue_message_reactions", Verb::InsertOrReplace,
      {key<R>("message_id", Form::Text), Column<R>{"emoji", Form::Text, nullptr, nullptr, true},
       item<R, rule::Text>("actor_identifier", Form::Text), key<R>("sort_order", Form::Int32)});
  return t;
}

const Table<JexIssueAnchor>& issue_anchors() {
  using Canvas = JexIssueAnchorCanvas;
  using Element = JexIssueAnchorElement;
  using Model = JexIssueAnchorModel;
  static const Table<Anchor> t(
      "jex_issue_anchors", Verb::Insert,
      {key<Anchor>("issue_id", Form::Text),
       custom<Anchor>(
           "anchor_type", Form::Text,
           [](Statement& s, int i, const Anchor& a) {
    s.bind_text(i, anchor_type_text(a)); }),
       anchor_column<Canvas, [](const Canvas& c) {
    return c.x; }>("canvas_x", Form::Real),
       anchor_column<Canvas, [](const Canvas& c) {
    return c.y; }>("canvas_y", Form::Real),
       custom<Anchor>("element_id", Form::Text, bind_anchor_element),
       anchor_column<Element, [](const Element& e) {
    return e.anchor_x; }>("anchor_x", Form::Real),
       anchor_column<Element, [](const Element& e) {
    return e.anchor_y; }>("anchor_y", Form::Real),
       model_point<0>("model_point_x"), model_point<1>("model_point_y"),
       model_point<2>("model_point_z"), model_normal<0>("model_normal_x"),
       model_normal<1>("model_normal_y"), model_normal<2>("model_normal_z"),
       // By reference: the text is bound without a copy, so it must outlive the step.
       anchor_column<Model, [](const Model& m) -> const auto& { return m.topology_id;
}
> ("topology_id", Form::Text)
}  // namespace jex::tables
);
return t;
}

}  // namespace jex::tables
