#include "tables/issue_tables.h"

namespace jex::tables {

namespace {

std::vector<Column<std::string>> actor_list() {
  return {key<std::string>("issue_id", Form::Text),
          item<std::string, rule::Text>("actor_identifier", Form::Text),
          key<std::string>("sort_order", Form::Int32)};
}

}  // namespace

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

const Table<std::string>& issue_assignees() {
  // A repeated identifier keeps the position of its last occurrence.
  static const Table<std::string> t("jex_issue_assignees", Verb::InsertOrReplace, actor_list());
  return t;
}

const Table<std::string>& issue_followers() {
  static const Table<std::string> t("jex_issue_followers", Verb::InsertOrReplace, actor_list());
  return t;
}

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

const Table<std::string>& message_reactions() {
  using R = std::string;
  static const Table<R> t(
      "jex_issue_message_reactions", Verb::InsertOrReplace,
      {key<R>("message_id", Form::Text), Column<R>{"emoji", Form::Text, nullptr, nullptr, true},
       item<R, rule::Text>("actor_identifier", Form::Text), key<R>("sort_order", Form::Int32)});
  return t;
}

}  // namespace jex::tables
