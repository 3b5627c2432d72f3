// Every declared table with its owner: for the checks of the declarations against the
// schema and for every classification of tables by owner (tables/owners.h).
#include "tables/charter_tables.h"
#include "tables/chunk_tables.h"
#include "tables/element_tables.h"
#include "tables/file_tables.h"
#include "tables/issue_tables.h"
#include "tables/structure_tables.h"
#include "tables/style_tables.h"
#include "tables/version_tables.h"

namespace jex::tables {

// Builds a new list on every call, so repeated lookups go through owned_tables instead. A table
// added here is picked up by owned_tables and owner_of with no further change. The entries that
// pass false as the last argument are those whose notes name something the declaration leaves out,
// such as a key handed out by the database. Ownership is not always direct: path_override_indices
// hangs on its parent row through path_override_id, and hatch_pattern_lines needs owner_type
// beside owner_id to tell whose row is meant.
std::vector<DeclaredTable> all_declared() {
  return {
      describe(elements(), element_row("id")),
      describe(bound_elements(), element_row()),
      describe(group_memberships(), element_row()),
      describe(block_memberships(), element_row()),
      describe(region_memberships(), element_row()),
      describe(polygons(), element_row()),
      describe(ellipses(), element_row()),
      describe(embeddables(), element_row()),
      describe(texts(), element_row()),
      describe(images(), element_row()),
      describe(linears(), element_row()),
      describe(linear_points(), element_row()),
      describe(freedraw_points(), element_row()),
      describe(linear_lines(), element_row()),
      // The row key is the database's (RETURNING id).
      describe(path_overrides(), keyed_element_rows(), false),
      // The row key is the database's.
      describe(path_override_indices(), row_owned("path_override_id"), false),
      describe(freedraws(), element_row()),
      describe(element_stack_properties(), element_row()),
      describe(frames(), element_row()),
      describe(plots(), element_row()),
      describe(grid_configs(), element_row()),
      describe(pdfs(), element_row()),
      describe(table_elements(), element_row()),
      describe(docs(), element_row()),
      describe(doc_files(), element_row()),
      describe(models(), element_row()),
      describe(model_files(), element_row()),
      describe(document_row(), owned_by(Owned::State)),
      describe(global_state(), owned_by(Owned::State)),
      describe(local_state(), owned_by(Owned::State)),
      describe(dictionary(), owned_by(Owned::State)),
      describe(stack_properties(), owned_by(Owned::Document)),
      describe(layers(), owned_by(Owned::Document)),
      describe(groups(), owned_by(Owned::Document)),
      describe(regions(), owned_by(Owned::Document)),
      describe(blocks(), owned_by(Owned::Document)),
      describe(block_metadata(), owned_by(Owned::Document)),
      describe(block_instances(), owned_by(Owned::Document)),
      describe(instance_overrides(), owned_by(Owned::Document)),
      describe(block_collections(), owned_by(Owned::Document)),
      describe(collection_entries(), owned_by(Owned::Document)),
      describe(backgrounds(), owned_by_type()),
      describe(strokes(), owned_by_type()),
      // The row key is the database's (never read).
      describe(hatch_pattern_lines(), row_owned("owner_id", "owner_type"), false),
      describe(viewer_states(), owned_by_type()),
      describe(charters(), owned_by(Owned::State)),
      describe(charter_requirements(), owned_by(Owned::State)),
      describe(acceptance_criteria(), owned_by(Owned::State)),
      describe(charter_constraints(), owned_by(Owned::State)),
      describe(charter_decisions(), owned_by(Owned::State)),
      describe(decision_issue_ids(), owned_by(Owned::State)),
      describe(charter_stakeholders(), owned_by(Owned::State)),
      describe(issues(), owned_by(Owned::Document)),
      describe(issue_assignees(), owned_by(Owned::Document)),
      describe(issue_followers(), owned_by(Owned::Document)),
      describe(issue_messages(), owned_by(Owned::Document)),
      describe(message_reactions(), owned_by(Owned::Document)),
      describe(issue_anchors(), owned_by(Owned::Document)),
      describe(version_graph(), owned_by(Owned::History)),
      // The migration's statements are kept only by the migrations the library runs.
      describe(schema_migrations(), owned_by(Owned::History), false),
      describe(version_chains(), owned_by(Owned::History)),
      // Checksums and storage keys are left to their defaults.
      describe(checkpoints(), owned_by(Owned::History), false),
      describe(deltas(), owned_by(Owned::History), false),
      describe(checkpoint_data_chunks(), owned_by(Owned::History)),
      describe(delta_changeset_chunks(), owned_by(Owned::History)),
      describe(external_files(), owned_by(Owned::Document, Read::Files)),
      describe(external_file_revisions(), owned_by(Owned::Document, Read::Files)),
      describe(external_file_locators(), owned_by(Owned::Document, Read::Files)),
      describe(external_file_revision_chunks(), owned_by(Owned::FileBytes, Read::Never)),
  };
}

// Extends the declared tables with those that have an owner but no declaration here, namely the
// search tables and the extracted file texts. Declared tables come first, in the order of
// all_declared.
const std::vector<OwnedTable>& owned_tables() {
  // Filled once, on the first call, and constant afterwards; owner_of relies on this when it hands
  // out pointers into the vector.
  static const std::vector<OwnedTable> tables = [] {
    std::vector<OwnedTable> out;
    // Just the name and the owner are carried over, since lookups by owner need nothing else from
    // a declaration.
    for (const DeclaredTable& t : all_declared()) out.push_back({t.name, t.owner});
    // The search index: its full-text tables (each with shadow tables under its name) and the
    // texts extracted from files that one of them indexes.
    for (std::string_view name :
         {"search_elements", "search_element_text", "search_element_doc", "search_element_model",
          "search_blocks", "search_external_file_text"})
      out.push_back({name, owned_by(Owned::SearchIndex, Read::Never)});
    // Owned by the document and not by the search index, so owner_of matches this table by its
    // exact name alone. Like the search tables, it is marked Read::Never.
    out.push_back({"external_file_text_index", owned_by(Owned::Document, Read::Never)});
    return out;
  }();
  return tables;
}

// Finds a table's owner by a linear scan in which the first match wins. The pointer refers to the
// static list, so the caller must not free it and may keep it while the program runs. Names are
// compared case-sensitively.
const Owner* owner_of(std::string_view table) {
  for (const OwnedTable& t : owned_tables()) {
    if (t.name == table) return &t.owner;
    // Matches shadow tables, which SQLite names after their full-text table plus an underscore and
    // a suffix. For "search_blocks_content" the entry "search_blocks" has 13 characters, the name
    // is longer, and the character at index 13 is the underscore, so it gets the search index's
    // owner. The length test also keeps that index in range. Without the SearchIndex condition, an
    // undeclared name such as "jex_charter_x" would take the charter's owner.
    if (t.owner.by == Owned::SearchIndex && table.size() > t.name.size() &&
        table.starts_with(t.name) && table[t.name.size()] == '_')
      return &t.owner;
  }
  // Null means that the name is neither listed nor a shadow of a listed search table, so callers
  // must test the result before using it.
  return nullptr;
}

}  // namespace jex::tables
