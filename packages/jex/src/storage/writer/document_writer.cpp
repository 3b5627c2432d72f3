// write_document: clears every document table and stores the table groups in their fixed
// order inside one transaction with foreign-key enforcement off, checks that the result
// would open, and commits. A failure rolls the whole write back.
#include <string>
#include <vector>

#include "storage/chunks/chunks.h"
#include "storage/chunks/external_files_writer.h"
#include "storage/chunks/payloads.h"
#include "storage/paths/locators.h"
#include "storage/schema/database.h"
#include "storage/writer/open_check.h"
#include "storage/writer/writer.h"
#include "storage/writer/writer_steps.h"
#include "support/try.h"

namespace jex {

namespace {

using writer::Context;
using writer::Status;

// Children before the tables they refer to. external_file_locators is emptied by its own
// writer, schema_migrations by no one (the database hands out its keys), and the search
// tables follow their sources (through triggers here, by a rebuild after the rows).
constexpr std::string_view kClearTables = R"(
        DELETE FROM external_file_text_index;
        DELETE FROM delta_changeset_chunks;
        DELETE FROM deltas;
        DELETE FROM checkpoint_data_chunks;
        DELETE FROM checkpoints;
        DELETE FROM version_chains;
        DELETE FROM version_graph;
        DELETE FROM external_file_revision_chunks;
        DELETE FROM external_file_revisions;
        DELETE FROM external_files;
        DELETE FROM model_element_files;
        DELETE FROM model_viewer_state;
        DELETE FROM element_model;
        DELETE FROM element_table;
        DELETE FROM doc_element_referenced_files;
        DELETE FROM element_doc;
        DELETE FROM element_pdf;
        DELETE FROM document_grid_config;
        DELETE FROM element_plot;
        DELETE FROM element_frame;
        DELETE FROM element_stack_properties;
        DELETE FROM freedraw_element_points;
        DELETE FROM element_freedraw;
        DELETE FROM element_image;
        DELETE FROM linear_path_override_indices;
        DELETE FROM linear_path_overrides;
        DELETE FROM linear_element_lines;
        DELETE FROM linear_element_points;
        DELETE FROM element_linear;
        DELETE FROM element_text;
        DELETE FROM element_ellipse;
        DELETE FROM element_polygon;
        DELETE FROM element_bound_elements;
        DELETE FROM element_region_memberships;
        DELETE FROM element_block_memberships;
        DELETE FROM element_group_memberships;
        DELETE FROM element_embeddable;
        DELETE FROM elements;
        DELETE FROM hatch_pattern_lines;
        DELETE FROM strokes;
        DELETE FROM backgrounds;
        DELETE FROM block_collection_entries;
        DELETE FROM block_collections;
        DELETE FROM block_instance_overrides;
        DELETE FROM block_instances;
        DELETE FROM blocks;
        DELETE FROM block_metadata;
        DELETE FROM regions;
        DELETE FROM groups;
        DELETE FROM layers;
        DELETE FROM stack_properties;
        DELETE FROM jex_issue_anchors;
        DELETE FROM jex_issue_message_reactions;
        DELETE FROM jex_issue_messages;
        DELETE FROM jex_issue_followers;
        DELETE FROM jex_issue_assignees;
        DELETE FROM jex_issues;
        DELETE FROM jex_charter_stakeholders;
        DELETE FROM jex_charter_decision_issue_ids;
        DELETE FROM jex_charter_decisions;
        DELETE FROM jex_charter_constraints;
        DELETE FROM jex_charter_requirement_acceptance_criteria;
        DELETE FROM jex_charter_requirements;
        DELETE FROM jex_charter;
        DELETE FROM document_dictionary;
        DELETE FROM jex_document;
        DELETE FROM jex_local_state;
        DELETE FROM jex_global_state;
        )";

// Connection settings for the length of one write. The whole document is one transaction:
// with SQLite's small default page cache its dirty pages would be spilled to the file (with
// their journal copies) long before COMMIT, and the statement journals of the inserts that
// fire the search triggers would go to temporary files. Both settings are set back
// afterwards. Changing temp_store drops every temporary table, so it is only touched while
// the connection has none.
class WriteSettings {
 public:
  explicit WriteSettings(sqlite3* db) : db_(db) {
    cache_size_ = pragma_value("PRAGMA cache_size");
    (void)exec_batch(db_, "PRAGMA cache_size = -262144;");
    if (no_temp_objects()) {
      temp_store_ = pragma_value("PRAGMA temp_store");
      if (temp_store_) (void)exec_batch(db_, "PRAGMA temp_store = MEMORY;");
    }
  }
  WriteSettings(const WriteSettings&) = delete;
  WriteSettings& operator=(const WriteSettings&) = delete;
  ~WriteSettings() {
    if (cache_size_) (void)exec_batch(db_, "PRAGMA cache_size = " + std::to_string(*cache_size_));
    if (temp_store_ && no_temp_objects())
      (void)exec_batch(db_, "PRAGMA temp_store = " + std::to_string(*temp_store_));
  }

 private:
  std::optional<std::int64_t> pragma_value(std::string_view sql) {
    auto value = query_single_int64(db_, sql);
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
  }
  bool no_temp_objects() {
    auto n = query_single_int64(db_, "SELECT COUNT(*) FROM temp.sqlite_master");
    return n && *n == 0;
  }
  sqlite3* db_;
  std::optional<std::int64_t> cache_size_;
  std::optional<std::int64_t> temp_store_;
};

// The search indexes of the schema, each an external-content table over its source rows.
constexpr std::string_view kSearchIndexes[] = {"search_elements",    "search_element_text",
                                               "search_element_doc", "search_element_model",
                                               "search_blocks",      "search_external_file_text"};

// The library's triggers stay silent while the rows of one write go in: firing the search
// triggers row by row costs about as much as the inserts themselves, and rebuilding the
// indexes once from the written rows gives the same index. The other triggers of the schema
// act on deletes only, which the write does after the clear only through replacements
// (and those never fire delete triggers). The previous setting comes back on every path.
class TriggersOff {
 public:
  explicit TriggersOff(sqlite3* db) : db_(db) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &was_on_);
    if (was_on_) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  }
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;
  ~TriggersOff() {
    if (was_on_) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  }

 private:
  sqlite3* db_;
  int was_on_ = 0;
};

Status exec_sql(sqlite3* db, std::string_view sql);

// Rebuilds every search index that the document has from its source table.
Status rebuild_search_indexes(sqlite3* db) {
  for (std::string_view index : kSearchIndexes) {
    auto exists = query_single_int64(
        db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                std::string(index) + "'");
    JEX_TRY(exists);
    if (*exists == 0) continue;
    JEX_TRY(exec_sql(db, "INSERT INTO " + std::string(index) + "(" + std::string(index) +
                             ") VALUES ('rebuild')"));
  }
  return {};
}

Status exec_sql(sqlite3* db, std::string_view sql) {
  JEX_TRY(exec_batch(db, sql));
  return {};
}

// A non-unique index of the schema, dropped for the length of the rows' write.
struct DeferredIndex {
  std::string name;
  std::string sql;
};

// Drops the schema's non-unique indexes and returns them in the schema's order.
Result<std::vector<DeferredIndex>> drop_non_unique_indexes(sqlite3* db) {
  std::vector<DeferredIndex> indexes;
  {
    auto stmt = Statement::prepare(db,
                                   "SELECT name, sql FROM main.sqlite_schema WHERE type = 'index'"
                                   " AND sql IS NOT NULL AND sql NOT LIKE 'CREATE UNIQUE %'"
                                   " ORDER BY rowid");
    JEX_TRY(stmt);
    while (true) {
      auto more = stmt->step();
      JEX_TRY(more);
      if (!*more) break;
      auto text = [&](int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), col));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), col)));
      };
      indexes.push_back(DeferredIndex{text(0), text(1)});
    }
  }
  for (const DeferredIndex& index : indexes) {
    std::string drop = "DROP INDEX main.\"";
    for (char c : index.name) {
      if (c == '"') drop.push_back('"');
      drop.push_back(c);
    }
    drop.push_back('"');
    JEX_TRY(exec_sql(db, drop));
  }
  return indexes;
}

Status create_indexes(sqlite3* db, const std::vector<DeferredIndex>& indexes) {
  for (const DeferredIndex& index : indexes) JEX_TRY(exec_sql(db, index.sql));
  return {};
}

// The table groups of the write, in their fixed order (later groups refer to rows of
// earlier ones), then the check that the written version graph opens.
Status write_table_groups(Context& ctx, const ExportedDataState& d) {
  JEX_TRY(writer::write_document_row(ctx, d));
  JEX_TRY(writer::write_charter(ctx, d.charter));
  JEX_TRY(writer::write_issues(ctx, d.issues));
  JEX_TRY(writer::write_global_state(ctx, d.global_state));
  JEX_TRY(writer::write_local_state(ctx, d.local_state));
  JEX_TRY(writer::write_dictionary(ctx, d.dictionary));
  JEX_TRY(writer::write_layers_regions_groups(ctx, d.layers, d.groups, d.regions));
  JEX_TRY(writer::write_blocks(ctx, d.blocks, d.block_instances, d.block_collections));
  JEX_TRY(writer::write_elements(ctx, d.elements));
  JEX_TRY(write_external_files(ctx.db, d.files, d.files_data, ctx.chunk_size));
  JEX_TRY(write_external_file_locators(ctx.db, d.files));
  JEX_TRY(writer::write_version_graph(ctx, d.version_graph));
  return writer::check_version_graph_opens(ctx, d.version_graph);
}

Status write_in_transaction(sqlite3* db, const ExportedDataState& document,
                            std::uint64_t chunk_size, IndexFill fill) {
  std::vector<DeferredIndex> deferred;
  if (fill == IndexFill::AfterRows) {
    JEX_TRY_ASSIGN(deferred, drop_non_unique_indexes(db));
  }
  JEX_TRY(exec_sql(db, kClearTables));
  {
    const TriggersOff quiet(db);
    Context ctx(db, chunk_size);
    JEX_TRY(write_table_groups(ctx, document));
  }
  JEX_TRY(create_indexes(db, deferred));
  JEX_TRY(rebuild_search_indexes(db));
  return exec_sql(db, "COMMIT");
}

}  // namespace

Result<void> write_document(sqlite3* db, const ExportedDataState& document,
                            std::uint64_t chunk_size, IndexFill fill) {
  JEX_TRY(validate_chunk_size(chunk_size));
  // Must run outside the transaction: SQLite ignores this setting inside one.
  JEX_TRY(exec_sql(db, "PRAGMA foreign_keys = OFF;"));
  WriteSettings settings(db);
  JEX_TRY(exec_sql(db, "BEGIN DEFERRED"));
  Status written = write_in_transaction(db, document, chunk_size, fill);
  if (!written) {
    // A failed COMMIT can leave the transaction open as well; the rollback's own failure
    // never replaces the error that caused it.
    if (!sqlite3_get_autocommit(db)) (void)exec_batch(db, "ROLLBACK");
    return written;
  }
  return exec_sql(db, "PRAGMA foreign_keys = ON;");
}

}  // namespace jex
