// Declarations of the charter tables: the one charter row (id is the literal 1) and its
// lists, each position kept in sort_order.
#pragma once

#include <string>

#include "jex/model/project.h"
#include "tables/table.h"

namespace jex::tables {

// The phase is stored as its text and read by hand (unknown texts become intent).
const Table<JexCharter>& charters();
// Key sort_order.
const Table<CharterRequirement>& charter_requirements();
// Keys requirement_id and sort_order.
const Table<std::string>& acceptance_criteria();
// Key sort_order.
const Table<CharterConstraint>& charter_constraints();
// Key sort_order.
const Table<CharterDecision>& charter_decisions();
// Keys decision_id and sort_order.
const Table<std::string>& decision_issue_ids();
// Key sort_order.
const Table<CharterStakeholder>& charter_stakeholders();

}  // namespace jex::tables
