// The list of every declared table, for the checks of the declarations against the schema.
#include "tables/charter_tables.h"
#include "tables/chunk_tables.h"
#include "tables/element_tables.h"
#include "tables/file_tables.h"
#include "tables/issue_tables.h"
#include "tables/structure_tables.h"
#include "tables/style_tables.h"
#include "tables/version_tables.h"

namespace jex::tables {

std::vector<DeclaredTable> all_declared() {
  return {
      describe(elements()),
      describe(bound_elements()),
      describe(group_memberships()),
      describe(block_memberships()),
      describe(region_memberships()),
      describe(polygons()),
      describe(ellipses()),
      describe(embeddables()),
      describe(texts()),
      describe(images()),
      describe(linears()),
      describe(linear_points()),
      describe(freedraw_points()),
      describe(linear_lines()),
      // The row key is the database's (RETURNING id).
      describe(path_overrides(), false),
      // The row key is the database's.
      describe(path_override_indices(), false),
      describe(freedraws()),
      describe(element_stack_properties()),
      describe(frames()),
      describe(plots()),
      describe(grid_configs()),
      describe(pdfs()),
      describe(table_elements()),
      describe(docs()),
      describe(doc_files()),
      describe(models()),
      describe(model_files()),
      describe(document_row()),
      describe(global_state()),
      describe(local_state()),
      describe(dictionary()),
      describe(stack_properties()),
      describe(layers()),
      describe(groups()),
      describe(regions()),
      describe(blocks()),
      describe(block_metadata()),
      describe(block_instances()),
      describe(instance_overrides()),
      describe(block_collections()),
      describe(collection_entries()),
      describe(backgrounds()),
      describe(strokes()),
      // The row key is the database's (never read).
      describe(hatch_pattern_lines(), false),
      describe(viewer_states()),
      describe(charters()),
      describe(charter_requirements()),
      describe(acceptance_criteria()),
      describe(charter_constraints()),
      describe(charter_decisions()),
      describe(decision_issue_ids()),
      describe(charter_stakeholders()),
      describe(issues()),
      describe(issue_assignees()),
      describe(issue_followers()),
      describe(issue_messages()),
      describe(message_reactions()),
      describe(issue_anchors()),
      describe(version_graph()),
      // The migration's statements are kept only by the migrations the library runs.
      describe(schema_migrations(), false),
      describe(version_chains()),
      // Checksums and storage keys are left to their defaults.
      describe(checkpoints(), false),
      describe(deltas(), false),
      describe(checkpoint_data_chunks()),
      describe(delta_changeset_chunks()),
      describe(external_files()),
      describe(external_file_revisions()),
      describe(external_file_locators()),
      describe(external_file_revision_chunks()),
  };
}

}  // namespace jex::tables
