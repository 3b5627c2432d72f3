// The tables of a document by what a merge of element rows does with them: the tables whose
// rows belong to one element, the tables that mix element rows with rows of other owners, and
// the tables a merge never takes from a patch.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace jex::rows {

// The tables whose rows belong to one element through an `element_id` column, in the order
// the writer fills them.
inline constexpr std::array<std::string_view, 24> kElementTables = {
    "element_bound_elements",
    "element_group_memberships",
    "element_block_memberships",
    "element_region_memberships",
    "element_polygon",
    "element_ellipse",
    "element_embeddable",
    "element_image",
    "element_text",
    "element_linear",
    "linear_element_points",
    "linear_element_lines",
    "element_freedraw",
    "freedraw_element_points",
    "element_stack_properties",
    "element_frame",
    "element_plot",
    "document_grid_config",
    "element_pdf",
    "element_table",
    "element_doc",
    "doc_element_referenced_files",
    "element_model",
    "model_element_files",
};

// Tables with element rows beside rows of other owners, handled one by one.
inline constexpr std::array<std::string_view, 7> kMixedTables = {"elements",
                                                                 "backgrounds",
                                                                 "strokes",
                                                                 "hatch_pattern_lines",
                                                                 "model_viewer_state",
                                                                 "linear_path_overrides",
                                                                 "linear_path_override_indices"};

// What a merge never takes from a patch: the document row, the dictionary, the editor states
// and the charter (the caller decides about those) and the history tables.
inline constexpr std::array<std::string_view, 18> kBaseTables = {
    "jex_document",
    "document_dictionary",
    "jex_global_state",
    "jex_local_state",
    "jex_charter",
    "jex_charter_requirements",
    "jex_charter_requirement_acceptance_criteria",
    "jex_charter_constraints",
    "jex_charter_decisions",
    "jex_charter_decision_issue_ids",
    "jex_charter_stakeholders",
    "schema_migrations",
    "version_graph",
    "version_chains",
    "checkpoints",
    "checkpoint_data_chunks",
    "deltas",
    "delta_changeset_chunks",
};

// Owners whose fills and strokes belong to an element: the element and its path overrides.
inline constexpr std::string_view kElementOwned = "owner_type IN ('element', 'path_override')";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// SQLite's own tables and the search indexes with their shadow tables follow the rows.
inline bool derived(std::string_view name) {
  return name.starts_with("sqlite_") || name.starts_with("search_");
}

}  // namespace jex::rows
