/*
 * Maps charter records to the columns of their tables, for writing and for reading back. Each
 * function returns a static table built on its first call, whose columns pair a name and storage
 * form with a record member, a caller-supplied key or a hand-written binding. The insert helper
 * binds keys in declared order, so callers must pass them in that order. Positions come from the
 * caller because the records bound here supply none.
 */
#include "tables/charter_tables.h"

namespace jex::tables {

const Table<JexCharter>& charters() {
  using R = JexCharter;
  // The id binding ignores the record and always binds 1, so a second write meets the same id and
  // InsertOrReplace can overwrite the row. The phase column has a binding function but no reading
  // one.
  static const Table<R> t(
      "jex_charter", Verb::InsertOrReplace,
      {custom<R>("id", Form::Int64, [](Statement& s, int i, const R&) { s.bind_int(i, 1); })
           .unselected(),
       col<rule::Text, &R::title>("title", Form::Text),
       col<rule::OptText, &R::description>("description", Form::Text),
       col<rule::Text, &R::objective>("objective", Form::Text),
       custom<R>("phase", Form::Text,
                 [](Statement& s, int i, const R& r) { s.bind_text(i, to_text(r.phase)); }),
       col<rule::OptText, &R::closed_reason>("closed_reason", Form::Text),
       col<rule::I64, &R::updated_at>("updated_at", Form::Int64)});
  return t;
}

const Table<CharterRequirement>& charter_requirements() {
  using R = CharterRequirement;
  static const Table<R> t(
      "jex_charter_requirements", Verb::Insert,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::Text, &R::statement>("statement", Form::Text),
       col<rule::Flag32, &R::must>("must", Form::Flag), key<R>("sort_order", Form::Int32)});
  return t;
}

// The row's record is the bare criterion text, so both the requirement id and the position must
// arrive as keys, in that order.
const Table<std::string>& acceptance_criteria() {
  static const Table<std::string> t(
      "jex_charter_requirement_acceptance_criteria", Verb::Insert,
      {key<std::string>("requirement_id", Form::Text), key<std::string>("sort_order", Form::Int32),
       item<std::string, rule::Text>("criterion", Form::Text)});
  return t;
}

const Table<CharterConstraint>& charter_constraints() {
  using R = CharterConstraint;
  static const Table<R> t(
      "jex_charter_constraints", Verb::Insert,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::Text, &R::statement>("statement", Form::Text),
       col<rule::Flag32, &R::hard>("hard", Form::Flag), key<R>("sort_order", Form::Int32)});
  return t;
}

// Plain Insert, as for the other charter lists: a row that breaks a uniqueness constraint fails
// its statement instead of replacing the earlier decision.
const Table<CharterDecision>& charter_decisions() {
  using R = CharterDecision;
  static const Table<R> t("jex_charter_decisions", Verb::Insert,
                          {col<rule::Text, &R::id>("id", Form::Text),
                           col<rule::Flag32, &R::accepted>("accepted", Form::Flag),
                           col<rule::Text, &R::decision>("decision", Form::Text),
                           col<rule::Text, &R::rationale>("rationale", Form::Text),
                           col<rule::I64, &R::decided_at>("decided_at", Form::Int64),
                           key<R>("sort_order", Form::Int32)});
  return t;
}

// Keys are matched by their order among the key columns, not by column position: issue_id sits
// between them, yet the caller passes just the decision id and then the position.
const Table<std::string>& decision_issue_ids() {
  static const Table<std::string> t("jex_charter_decision_issue_ids", Verb::Insert,
                                    {key<std::string>("decision_id", Form::Text),
                                     item<std::string, rule::Text>("issue_id", Form::Text),
                                     key<std::string>("sort_order", Form::Int32)});
  return t;
}

// One ActorRef member is spread over two columns by naming a second member pointer; the name is
// optional, the identifier is not.
const Table<CharterStakeholder>& charter_stakeholders() {
  using R = CharterStakeholder;
  static const Table<R> t(
      "jex_charter_stakeholders", Verb::Insert,
      {key<R>("sort_order", Form::Int32),
       col<rule::Text, &R::actor, &ActorRef::identifier>("actor_identifier", Form::Text),
       col<rule::OptText, &R::actor, &ActorRef::name>("actor_name", Form::Text),
       col<rule::Text, &R::role>("role", Form::Text)});
  return t;
}

}  // namespace jex::tables
