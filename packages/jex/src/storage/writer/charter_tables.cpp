// The project charter: the singleton charter row and its requirement, criterion, constraint,
// decision, decision-issue and stakeholder rows, each list position kept in sort_order.
#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertCharter =
    "INSERT OR REPLACE INTO jex_charter (id, title, description, objective, phase, "
    "closed_reason, updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertRequirement =
    "INSERT INTO jex_charter_requirements (id, statement, must, sort_order) VALUES (?1, ?2, ?3, "
    "?4)";
constexpr std::string_view kInsertCriterion =
    "INSERT INTO jex_charter_requirement_acceptance_criteria (requirement_id, sort_order, "
    "criterion) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertConstraint =
    "INSERT INTO jex_charter_constraints (id, statement, hard, sort_order) VALUES (?1, ?2, ?3, "
    "?4)";
constexpr std::string_view kInsertDecision =
    "INSERT INTO jex_charter_decisions (id, accepted, decision, rationale, decided_at, "
    "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertDecisionIssue =
    "INSERT INTO jex_charter_decision_issue_ids (decision_id, issue_id, sort_order) VALUES (?1, "
    "?2, ?3)";
constexpr std::string_view kInsertStakeholder =
    "INSERT INTO jex_charter_stakeholders (sort_order, actor_identifier, actor_name, role) "
    "VALUES (?1, ?2, ?3, ?4)";

// Every list position is stored as a 32-bit index.
std::int32_t position(std::size_t i) {
  return static_cast<std::int32_t>(i);
}

}  // namespace

Status write_charter(Context& ctx, const std::optional<JexCharter>& charter) {
  if (!charter) return {};
  const JexCharter& c = *charter;
  JEX_TRY(exec(ctx, kInsertCharter, c.title, c.description, c.objective, to_text(c.phase),
               c.closed_reason, c.updated_at));
  for (std::size_t i = 0; i < c.requirements.size(); ++i) {
    const CharterRequirement& r = c.requirements[i];
    JEX_TRY(exec(ctx, kInsertRequirement, r.id, r.statement, r.must, position(i)));
    if (!r.acceptance_criteria) continue;
    for (std::size_t j = 0; j < r.acceptance_criteria->size(); ++j) {
      JEX_TRY(exec(ctx, kInsertCriterion, r.id, position(j), (*r.acceptance_criteria)[j]));
    }
  }
  for (std::size_t i = 0; i < c.constraints.size(); ++i) {
    const CharterConstraint& k = c.constraints[i];
    JEX_TRY(exec(ctx, kInsertConstraint, k.id, k.statement, k.hard, position(i)));
  }
  for (std::size_t i = 0; i < c.decisions.size(); ++i) {
    const CharterDecision& d = c.decisions[i];
    JEX_TRY(exec(ctx, kInsertDecision, d.id, d.accepted, d.decision, d.rationale, d.decided_at,
                 position(i)));
    if (!d.issue_ids) continue;
    for (std::size_t j = 0; j < d.issue_ids->size(); ++j) {
      JEX_TRY(exec(ctx, kInsertDecisionIssue, d.id, (*d.issue_ids)[j], position(j)));
    }
  }
  if (c.stakeholders) {
    for (std::size_t i = 0; i < c.stakeholders->size(); ++i) {
      const CharterStakeholder& s = (*c.stakeholders)[i];
      JEX_TRY(exec(ctx, kInsertStakeholder, position(i), s.actor.identifier, s.actor.name, s.role));
    }
  }
  return {};
}

}  // namespace jex::writer
