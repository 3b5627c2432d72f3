// The project charter: the singleton charter row and its requirement, criterion, constraint,
// decision, decision-issue and stakeholder rows, each list position kept in sort_order.
#include "tables/charter_tables.h"

#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

// Every list position is stored as a 32-bit index.
std::int32_t position(std::size_t i) {
  return static_cast<std::int32_t>(i);
}

}  // namespace

Status write_charter(Context& ctx, const std::optional<JexCharter>& charter) {
  if (!charter) return {};
  const JexCharter& c = *charter;
  JEX_TRY(insert(ctx, tables::charters(), c));
  for (std::size_t i = 0; i < c.requirements.size(); ++i) {
    const CharterRequirement& r = c.requirements[i];
    JEX_TRY(insert(ctx, tables::charter_requirements(), r, {position(i)}));
    if (!r.acceptance_criteria) continue;
    for (std::size_t j = 0; j < r.acceptance_criteria->size(); ++j) {
      JEX_TRY(insert(ctx, tables::acceptance_criteria(), (*r.acceptance_criteria)[j],
                     {r.id, position(j)}));
    }
  }
  for (std::size_t i = 0; i < c.constraints.size(); ++i) {
    JEX_TRY(insert(ctx, tables::charter_constraints(), c.constraints[i], {position(i)}));
  }
  for (std::size_t i = 0; i < c.decisions.size(); ++i) {
    const CharterDecision& d = c.decisions[i];
    JEX_TRY(insert(ctx, tables::charter_decisions(), d, {position(i)}));
    if (!d.issue_ids) continue;
    for (std::size_t j = 0; j < d.issue_ids->size(); ++j) {
      JEX_TRY(insert(ctx, tables::decision_issue_ids(), (*d.issue_ids)[j], {d.id, position(j)}));
    }
  }
  if (c.stakeholders) {
    for (std::size_t i = 0; i < c.stakeholders->size(); ++i) {
      JEX_TRY(insert(ctx, tables::charter_stakeholders(), (*c.stakeholders)[i], {position(i)}));
    }
  }
  return {};
}

}  // namespace jex::writer
