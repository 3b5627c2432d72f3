// Legacy document builders. Tables that no migration script touches are taken from the
// current schema texts; every table a script reads or rewrites is written here in the
// shape of the version being built. One builder per version: each lists the layers that
// make its layout, and the comment above it says what the next script reads.
#include "support/legacy_documents.h"

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/schema/database.h"

namespace jex::test {

namespace {

// Runs one or more statements in a single call. SQLite stops at the first failing one and leaves
// the earlier ones applied, so atomicity comes from the transaction that build opens. The
// exception quotes at most 300 characters of the SQL, enough to recognise the statement.
void run(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before sqlite3_free releases the buffer.
    std::string message = err != nullptr ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("legacy fixture: " + message + " in: " + sql.substr(0, 300));
  }
}

// ---------------------------------------------------------------------------------------
// Statements of the current schema texts, with the table each one belongs to.

struct SchemaStatement {
  // Comment-free text that keeps its indentation and line breaks. The patterns given to
  // replace_once match on exactly that spacing.
  std::string sql;
  std::string name;   // the object the statement creates (or the table it inserts into)
  std::string table;  // the table it belongs to (ON ... for indexes and triggers)
};

// Returns the identifier that follows the first occurrence of the keyword, or an empty string if
// the keyword is absent. With "TABLE", the text "CREATE TABLE elements (" gives "elements". An
// empty keyword matches at position 0 and so yields the first word of the text. Only spaces are
// skipped, so a name on the next line gives an empty result.
std::string word_after(std::string_view text, std::string_view keyword) {
  std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return {};
  at += keyword.size();
  while (at < text.size() && text[at] == ' ') ++at;
  std::size_t end = at;
  // Letters, digits and underscores make up a name, so it ends at a space, a parenthesis or a line
  // break. The cast is needed because isalnum is undefined for negative char values.
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
    ++end;
  }
  return std::string(text.substr(at, end - at));
}

// Splits a schema text into statements; comment lines are dropped, a trigger ends at END;.
std::vector<SchemaStatement> split_schema(std::string_view text) {
  std::vector<SchemaStatement> out;
  std::string current;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    // The line is cut at its first double dash without regard to quotes, so the schema texts must
    // not hold one inside a string literal.
    std::size_t comment = line.find("--");
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    // Skipping blank lines keeps each statement's keyword at the very start of current, which the
    // starts_with tests below depend on.
    if (line.empty()) continue;
    current += line + "\n";
    // A trigger body holds statements with semicolons of their own, so only a line that is exactly
    // END;, without indentation, closes it. Any other statement closes at the first line that ends
    // in a semicolon; two statements on one line therefore stay together as one entry named after
    // the first.
    const bool trigger = current.starts_with("CREATE TRIGGER");
    if ((trigger && line == "END;") || (!trigger && line.ends_with(";"))) {
      SchemaStatement s;
      s.sql = current;
      // Only the part before the column list is searched for IF NOT EXISTS, so text inside the
      // parentheses cannot affect the name.
      std::string head = current.substr(0, current.find('('));
      if (current.starts_with("CREATE TABLE") || current.starts_with("CREATE VIRTUAL TABLE")) {
        // In "CREATE TABLE IF NOT EXISTS deltas" the word after TABLE would be "IF", so the name
        // is then read after EXISTS instead.
        s.name = word_after(head.find("IF NOT EXISTS") != std::string::npos
                                ? std::string_view(head).substr(head.find("IF NOT EXISTS"))
                                : std::string_view(head),
                            head.find("IF NOT EXISTS") != std::string::npos ? "EXISTS" : "TABLE");
        s.table = s.name;
      } else if (current.starts_with("CREATE INDEX") ||
                 current.starts_with("CREATE UNIQUE INDEX") ||
                 current.starts_with("CREATE TRIGGER")) {
        std::string_view rest(current);
        std::string_view after_kind =
            rest.substr(rest.find(current.starts_with("CREATE TRIGGER") ? "TRIGGER" : "INDEX"));
        // Leaves the text from the space after the keyword, such as " idx_elements_scope ON
        // elements", so a following IF NOT EXISTS starts at position 1. The 14 characters removed
        // are that space and the 13 of the phrase; the next space stays and word_after skips it.
        after_kind.remove_prefix(after_kind.find(' '));
        if (after_kind.find("IF NOT EXISTS") == 1) after_kind.remove_prefix(14);
        s.name = word_after(after_kind, "");
        // Takes the first ON with a space on both sides, which in a trigger is the one that names
        // its table, ahead of anything in the body.
        s.table = word_after(rest, " ON ");
      } else if (current.starts_with("INSERT INTO")) {
        s.name = word_after(current, "INSERT INTO");
        s.table = s.name;
      }
      out.push_back(std::move(s));
      current.clear();
    }
  }
  // Text left in current without a terminator is not returned.
  return out;
}

bool starts_with_any(const std::string& name, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

// Tables (and their indexes and triggers) that some migration script creates or rewrites.
const std::set<std::string>& chain_tables() {
  // Matched against the table of a statement, so an index, trigger or seed insert is held back
  // along with its table: idx_element_model_type goes with element_model. A table that a later
  // layer builds in an older shape has to be listed here, or unchanged_main_tables would already
  // have created it in its current form.
  static const std::set<std::string> tables = {
      "jex_global_state",
      "jex_charter",
      "jex_charter_requirements",
      "jex_charter_requirement_acceptance_criteria",
      "jex_charter_constraints",
      "jex_charter_decisions",
      "jex_charter_decision_issue_ids",
      "jex_charter_stakeholders",
      "jex_issues",
      "jex_issue_assignees",
      "jex_issue_followers",
      "jex_issue_messages",
      "jex_issue_message_reactions",
      "jex_issue_anchors",
      "element_table",
      "doc_element_referenced_files",
      "element_model",
      "model_viewer_state",
      "external_files",
      "external_file_revisions",
      "external_file_locators",
      "external_file_revision_chunks",
  };
  return tables;
}

// Returns the first statement with this exact name. A name that is gone from the schema text
// throws, so a renamed table or index stops the fixture instead of leaving a gap in the old
// layout.
std::string schema_statement(std::string_view text, std::string_view name) {
  for (const SchemaStatement& s : split_schema(text)) {
    if (s.name == name) return s.sql;
  }
  throw std::runtime_error("legacy fixture: no statement " + std::string(name));
}

// Changes the first occurrence only. Throwing when the pattern is absent matters: if the schema
// text were reformatted, a silent miss would build the current shape under an old version number.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) {
    throw std::runtime_error("legacy fixture: no '" + std::string(from) + "' to replace");
  }
  return text.replace(at, from.size(), to);
}

// ---------------------------------------------------------------------------------------
// Layers.

// Every table of the main schema that no script touches, in its current form.
void unchanged_main_tables(sqlite3* db) {
  for (const SchemaStatement& s : split_schema(jex_schema_sql())) {
    // The settings a document needs are made in build, which has a transaction open by the time
    // this runs.
    if (s.sql.starts_with("PRAGMA")) continue;
    // The name test is there for triggers such as model_viewer_state_delete_element: they serve
    // the viewer state, but the table found after ON can be another one, which would let them
    // through.
    if (chain_tables().contains(s.table) || starts_with_any(s.name, {"model_viewer_state"})) {
      continue;
    }
    run(db, s.sql);
  }
}

// Before 4000001: scope columns on elements and the local state.
void scope_columns(sqlite3* db) {
  // Needs elements and jex_local_state from unchanged_main_tables, and has to come before
  // sample_rows, which fills both columns. The sample inserts name their columns, so the added
  // ones do not upset them.
  run(db,
      "ALTER TABLE elements ADD COLUMN scope TEXT;"
      "CREATE INDEX idx_elements_scope ON elements(scope);"
      "ALTER TABLE jex_local_state ADD COLUMN scope TEXT;");
}

// Shapes of jex_global_state: WithName up to 3000006, WithScopes from 3000007 to 4000000, Plain at
// 4000001.
enum class GlobalState { WithName, WithScopes, Plain };

void global_state(sqlite3* db, GlobalState shape) {
  switch (shape) {
    case GlobalState::WithName:
      // The threshold is 4 while the column default is 3, so a value carried over by a script can
      // be told from one that was merely defaulted. The insert is positional and must follow the
      // column order above it.
      run(db,
          "CREATE TABLE jex_global_state (id INTEGER PRIMARY KEY CHECK (id = 1), name TEXT,"
          " view_background_color TEXT NOT NULL, main_scope TEXT NOT NULL,"
          " scope_exponent_threshold INTEGER NOT NULL DEFAULT 3);"
          "INSERT INTO jex_global_state VALUES (1, 'Pump station', '#fafafa', 'mm', 4);");
      break;
    case GlobalState::WithScopes:
      run(db,
          "CREATE TABLE jex_global_state (id INTEGER PRIMARY KEY CHECK (id = 1),"
          " view_background_color TEXT NOT NULL, main_scope TEXT NOT NULL,"
          " scope_exponent_threshold INTEGER NOT NULL DEFAULT 3);"
          "INSERT INTO jex_global_state VALUES (1, '#fafafa', 'mm', 4);");
      break;
    case GlobalState::Plain:
      run(db,
          "CREATE TABLE jex_global_state (id INTEGER PRIMARY KEY CHECK (id = 1),"
          " view_background_color TEXT NOT NULL);"
          "INSERT INTO jex_global_state VALUES (1, '#fafafa');");
      break;
  }
}

// From 3000007: the charter and issue tables; the anchors carry canvas_scope before 4000001.
enum class Anchors { WithScope, Plain };

void charter_and_issues(sqlite3* db, Anchors anchors) {
  for (const SchemaStatement& s : split_schema(jex_schema_sql())) {
    // Selecting by table prefix brings in the indexes and triggers of these tables as well, in the
    // order of the schema text.
    if (!s.table.starts_with("jex_charter") && !s.table.starts_with("jex_issue")) continue;
    // Viewer-state triggers can sit on an issue table, but viewer_state creates them by name, so
    // they are left to it rather than made twice.
    if (s.name.starts_with("model_viewer_state")) continue;
    std::string sql = s.sql;
    if (s.name == "jex_issue_anchors" && anchors == Anchors::WithScope) {
      // Puts canvas_scope directly after canvas_y. The spacing must equal that of the schema text
      // or replace_once throws.
      sql = replace_once(sql, "canvas_y        REAL,\n",
                         "canvas_y        REAL,\n    canvas_scope    TEXT,\n");
    }
    run(db, sql);
  }
  // The anchor insert leaves canvas_scope out, so the same rows suit both shapes; the UPDATE below
  // fills the column where it exists. The issue goes in before the anchor that names it.
  run(db,
      "INSERT INTO jex_charter (id, title, objective, phase, updated_at)"
      " VALUES (1, 'Pump station', '', 'intent', 1000);"
      "INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)"
      " VALUES ('issue-1', 1, 'Check the flange', 'open', 'ann', 1000, 1000);"
      "INSERT INTO jex_issue_anchors (issue_id, anchor_type, canvas_x, canvas_y)"
      " VALUES ('issue-1', 'canvas', 10.0, 20.0);");
  if (anchors == Anchors::WithScope) {
    run(db, "UPDATE jex_issue_anchors SET canvas_scope = 'mm'");
  }
}

// Before 3000004 the model table has the thumbnail as svg_path text; from 3000004 it has
// its current form.
enum class ModelTable { WithSvgPath, Current };

// Has to run before search_tables, because SQLite refuses a trigger on a table that does not exist
// and the trg_element_model_ triggers need element_model.
void model_tables(sqlite3* db, ModelTable shape) {
  if (shape == ModelTable::WithSvgPath) {
    // Kept as a rowid table, since search_element_model reads its content through
    // content_rowid='rowid'. doc_element_referenced_files is not created in this shape, so
    // sample_rows puts the document's file reference into model_element_files.
    run(db,
        "CREATE TABLE element_model (element_id TEXT PRIMARY KEY REFERENCES elements(id)"
        " ON DELETE CASCADE, model_type TEXT, code TEXT, svg_path TEXT);"
        "CREATE INDEX idx_element_model_type ON element_model(model_type);");
  } else {
    run(db, schema_statement(jex_schema_sql(), "element_model"));
    run(db, schema_statement(jex_schema_sql(), "idx_element_model_type"));
    run(db, schema_statement(jex_schema_sql(), "doc_element_referenced_files"));
    run(db, schema_statement(jex_schema_sql(), "idx_doc_referenced_files_file"));
  }
}

// Before 3000006 a table element keeps its file in element_table; from 3000006 in its grid.
enum class TableElements { WithFile, Current };

void table_elements(sqlite3* db, TableElements shape) {
  if (shape == TableElements::WithFile) {
    run(db,
        "CREATE TABLE element_table (element_id TEXT PRIMARY KEY REFERENCES elements(id)"
        " ON DELETE CASCADE, file_id TEXT) WITHOUT ROWID;"
        "CREATE INDEX idx_element_table_file ON element_table(file_id);");
  } else {
    // This form has no room for the file: sample_rows inserts just the element id here and records
    // file-1 in document_grid_config.
    run(db, schema_statement(jex_schema_sql(), "element_table"));
  }
}

// Before 3000007 the viewer state is keyed by element_id; from 3000007 by owner.
enum class ViewerState { ByElement, ByOwner };

// Both shapes start from the current statement, so a viewer column added to the schema appears in
// the older layout too. Only the key differs. ByOwner requires charter_and_issues to have run, as
// one of its triggers concerns issue anchors.
void viewer_state(sqlite3* db, ViewerState shape) {
  std::string table = schema_statement(jex_schema_sql(), "model_viewer_state");
  if (shape == ViewerState::ByElement) {
    // Two key columns become one that is itself the primary key and refers to elements, so
    // deleting an element removes its viewer state by cascade.
    table = replace_once(
        table,
        "    owner_type                  TEXT    NOT NULL CHECK (owner_type IN ('element', "
        "'issue_anchor')),\n    owner_id                    TEXT    NOT NULL,\n",
        "    element_id                  TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE "
        "CASCADE,\n");
    // The composite key must go as well: it names columns that were just replaced, and a table
    // cannot have two primary keys. The comma before it is part of the pattern so that the last
    // column is not left with a dangling one.
    table = replace_once(table, ",\n    PRIMARY KEY (owner_type, owner_id)\n", "\n");
    run(db, table);
  } else {
    run(db, table);
    // The owner key has no REFERENCES clause on owner_id, which may name an element or an issue
    // anchor, so there is one trigger for each kind of owner in place of the cascade.
    run(db, schema_statement(jex_schema_sql(), "model_viewer_state_delete_element"));
    run(db, schema_statement(jex_schema_sql(), "model_viewer_state_delete_issue_anchor"));
  }
}

// Where the file bytes are kept: Flat at 3000000, RevisionsWithData at 3000001, SeparateData from
// 3000002 to 3000007, Chunked from 3000008 on.
enum class ExternalFiles { Flat, RevisionsWithData, SeparateData, Chunked };

// An SQL blob literal that is spliced into the statements. Its ten hex digits are 5 bytes, the
// number stored as size_bytes and in the chunk row, so changing the bytes means changing those
// too.
constexpr std::string_view kFileBytes = "X'255044462D'";  // "%PDF-"

void external_files(sqlite3* db, ExternalFiles shape) {
  const std::string_view main = jex_schema_sql();
  // Leaves early because this layout has neither revisions nor locators: the row itself carries
  // version, mime type and bytes.
  if (shape == ExternalFiles::Flat) {
    run(db,
        "CREATE TABLE external_files (id TEXT PRIMARY KEY, mime_type TEXT NOT NULL,"
        " created INTEGER NOT NULL, last_retrieved INTEGER, version INTEGER, data BLOB NOT NULL)"
        " WITHOUT ROWID;"
        "INSERT INTO external_files VALUES ('file-1', 'application/pdf', 1000, 2000, 1, " +
            std::string(kFileBytes) + ");");
    return;
  }
  run(db, schema_statement(main, "external_files"));
  run(db, schema_statement(main, "idx_external_files_active"));
  std::string revisions = schema_statement(main, "external_file_revisions");
  if (shape == ExternalFiles::RevisionsWithData) {
    // The pattern has no comma after INTEGER, so it matches only while last_retrieved is the last
    // entry of the table. That makes data the last column.
    revisions = replace_once(revisions, "    last_retrieved  INTEGER\n",
                             "    last_retrieved  INTEGER,\n    data            BLOB NOT NULL\n");
  }
  run(db, revisions);
  run(db, schema_statement(main, "idx_external_file_revisions_file"));
  // Locators refer to revisions: the rebuilds of the revision table must keep them so.
  run(db, schema_statement(main, "external_file_locators"));
  // Extends the column list and the value list together: with inline data the insert ends in ",
  // last_retrieved, data) VALUES (..., 2000, X'255044462D')", otherwise both stop at
  // last_retrieved.
  const bool inline_data = shape == ExternalFiles::RevisionsWithData;
  run(db,
      "INSERT INTO external_files VALUES ('file-1', 'file-1_rev1', 1000, 1);"
      "INSERT INTO external_file_revisions (id, file_id, size_bytes, mime_type, created,"
      " last_retrieved" +
          std::string(inline_data ? ", data" : "") +
          ") VALUES ('file-1_rev1', 'file-1', 5, 'application/pdf', 1000, 2000" +
          (inline_data ? ", " + std::string(kFileBytes) : std::string()) + ")");
  switch (shape) {
    case ExternalFiles::RevisionsWithData:
      break;
    case ExternalFiles::SeparateData:
      // Written out by hand, with one row per revision that goes away with it by cascade.
      run(db,
          "CREATE TABLE external_file_revision_data (revision_id TEXT PRIMARY KEY REFERENCES"
          " external_file_revisions(id) ON DELETE CASCADE, data BLOB NOT NULL) WITHOUT ROWID;"
          "INSERT INTO external_file_revision_data VALUES ('file-1_rev1', " +
              std::string(kFileBytes) + ");");
      break;
    case ExternalFiles::Chunked:
      run(db, schema_statement(main, "external_file_revision_chunks"));
      run(db, schema_statement(main, "idx_external_file_revision_chunks_revision_offset"));
      // The whole file is a single chunk starting at 0, and its 5 repeats the size_bytes of the
      // revision.
      run(db, "INSERT INTO external_file_revision_chunks VALUES ('file-1_rev1', 0, 0, 5, " +
                  std::string(kFileBytes) + ")");
      break;
    // Already handled by the early return; listed so that the switch names each enumerator.
    case ExternalFiles::Flat:
      break;
  }
  // Inserted last, when the revision it refers to exists, since foreign keys are enforced while
  // the layers run.
  run(db,
      "INSERT INTO external_file_locators VALUES ('file-1_rev1',"
      " '{\"kind\":\"relative\",\"path\":\"pump.pdf\"}')");
}

// The version-control tables: before 3000009 checkpoints and deltas carry their payloads
// (`data`, `changeset`) in the row; from 3000009 in the chunk tables.
enum class History { InlinePayloads, Chunked };

void version_control(sqlite3* db, History shape) {
  const std::string_view text = version_control_schema_sql();
  for (const SchemaStatement& s : split_schema(text)) {
    // Going by table also holds back the indexes of checkpoints and deltas. They cannot be created
    // before the tables, which the inline shape only makes further down.
    const bool payload_tables =
        s.table == "checkpoints" || s.table == "deltas" || s.table.ends_with("_chunks");
    if (shape == History::InlinePayloads && payload_tables) continue;
    run(db, s.sql);
  }
  if (shape == History::InlinePayloads) {
    // As in external_files, the missing comma ties the pattern to the last column, so the payload
    // is appended at the end. A checkpoint's data may be null, a delta's changeset may not.
    std::string checkpoints =
        replace_once(schema_statement(text, "checkpoints"), "    size_bytes          INTEGER\n",
                     "    size_bytes          INTEGER,\n    data BLOB\n");
    std::string deltas =
        replace_once(schema_statement(text, "deltas"), "    size_bytes          INTEGER\n",
                     "    size_bytes          INTEGER,\n    changeset BLOB NOT NULL\n");
    run(db, checkpoints);
    run(db, deltas);
    // Second pass for the indexes that the first loop skipped, now that both tables exist.
    for (const SchemaStatement& s : split_schema(text)) {
      if (s.sql.starts_with("CREATE INDEX") && (s.table == "checkpoints" || s.table == "deltas")) {
        run(db, s.sql);
      }
    }
  }
  // The UPDATE relies on the schema text having put a row with id 1 into version_graph; without it
  // nothing would change and no error would be raised. The total of 5 is the 3 bytes of checkpoint
  // cp-0 plus the 2 bytes of delta d-1.
  run(db,
      "INSERT INTO version_chains (id, schema_version, start_version, root_checkpoint_id)"
      " VALUES ('chain-1', 1, 0, 'cp-0');"
      "UPDATE version_graph SET current_version = 1, latest_version_id = 'd-1',"
      " total_size = 5 WHERE id = 1;");
  // Both branches store the same ids, sizes and bytes and differ only in where the payload sits,
  // so a document migrated from inline payloads should hold what the chunked one is built with.
  // When changing a payload, change it in both, along with its size and the total above.
  if (shape == History::InlinePayloads) {
    run(db,
        "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp,"
        " size_bytes, data) VALUES ('cp-0', 'chain-1', 0, 1, 1000, 3, X'010203');"
        "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
        " schema_version, timestamp, size_bytes, changeset)"
        " VALUES ('d-1', 'cp-0', 'chain-1', 1, 1, 1, 2000, 2, X'0405');");
  } else {
    run(db,
        "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp,"
        " size_bytes) VALUES ('cp-0', 'chain-1', 0, 1, 1000, 3);"
        "INSERT INTO checkpoint_data_chunks VALUES ('cp-0', 0, 0, 3, X'010203');"
        "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number,"
        " schema_version, timestamp, size_bytes) VALUES ('d-1', 'cp-0', 'chain-1', 1, 1, 1, 2000, "
        "2);"
        "INSERT INTO delta_changeset_chunks VALUES ('d-1', 0, 0, 2, X'0405');");
  }
}

// The full-text tables: before 3000003 the five element and block indexes have the older
// options (default tokenizer, no prefix indexes); from 3000003 the current ones. From
// 3000004 the model-code triggers are missing (the 3000004 rebuild of element_model
// dropped them); from 3000005 the extracted-text index exists.
enum class Search { OldOptions, Current, WithoutModelTriggers, WithExtractedText };

// Comes last in each layout, since the triggers it creates need their tables, yet before
// sample_rows, so that the triggers are in place when the rows go in.
void search_tables(sqlite3* db, Search shape) {
  static constexpr std::array<std::string_view, 5> kOld = {
      "CREATE VIRTUAL TABLE search_elements USING fts5(label, description,"
      " content='elements', content_rowid='rowid');",
      "CREATE VIRTUAL TABLE search_element_text USING fts5(text, original_text,"
      " content='element_text', content_rowid='rowid');",
      "CREATE VIRTUAL TABLE search_element_doc USING fts5(text, content='element_doc',"
      " content_rowid='rowid');",
      "CREATE VIRTUAL TABLE search_element_model USING fts5(code, content='element_model',"
      " content_rowid='rowid');",
      "CREATE VIRTUAL TABLE search_blocks USING fts5(label, description, content='blocks',"
      " content_rowid='rowid');"};
  if (shape == Search::OldOptions) {
    // These replace only the virtual tables. The loop below skips the current definitions of the
    // five but still creates their triggers.
    for (std::string_view sql : kOld) run(db, std::string(sql));
  }
  for (const SchemaStatement& s : split_schema(search_schema_sql())) {
    // Covers the index table with its own indexes and triggers, and the virtual table over it; the
    // whole group is present only in the WithExtractedText shape.
    const bool extracted =
        s.table.starts_with("external_file_text_index") || s.table == "search_external_file_text";
    if (extracted && shape != Search::WithExtractedText) continue;
    if (s.sql.starts_with("CREATE VIRTUAL TABLE") && !extracted && shape == Search::OldOptions) {
      continue;
    }
    // In the two later shapes no such trigger reacts to the element_model insert in sample_rows,
    // so these documents start without a search entry made by it.
    if (s.name.starts_with("trg_element_model_") && shape != Search::OldOptions &&
        shape != Search::Current) {
      continue;
    }
    if (s.sql.starts_with("INSERT")) continue;  // rows are indexed by the triggers
    run(db, s.sql);
  }
}

// Rows every layout has room for; `version` selects the columns that exist.
void sample_rows(sqlite3* db, std::int64_t version) {
  // Elements come before the rows that name them, since foreign keys are enforced. There is one
  // element each of type rectangle, model, doc and table; the last three are the ones that get
  // rows of their own below.
  run(db,
      "INSERT INTO jex_document VALUES ('document-1', '2', 'plotvane', 'jex', NULL);"
      "INSERT INTO jex_local_state (id) VALUES (1);"
      "INSERT INTO elements (id, element_type, label, z_index) VALUES"
      " ('rect-1', 'rectangle', 'Pump housing', 0), ('model-1', 'model', 'Gear', 1),"
      " ('doc-el', 'doc', 'Notes', 2), ('table-1', 'table', 'Parts', 3);"
      "INSERT INTO document_grid_config (element_id, file_id) VALUES ('doc-el', 'file-1');"
      "INSERT INTO element_doc VALUES ('doc-el', 'Design notes');"
      "INSERT INTO model_element_files VALUES ('model-1', 'file-1', 0);");
  // Every element gets a scope, so the script that drops the column meets real values rather than
  // nulls.
  if (version < 4000001)
    run(db, "UPDATE elements SET scope = 'mm'; UPDATE jex_local_state SET scope = 'mm'");
  if (version < 3000004) {
    run(db,
        "INSERT INTO element_model (element_id, model_type, code, svg_path)"
        " VALUES ('model-1', 'PYTHON', 'gear = involute(teeth=20)', '<svg/>');"
        "INSERT INTO model_element_files VALUES ('doc-el', 'file-1', 0);");
  } else {
    // The cast stores the same characters as the svg_path text of the older branch, but as a blob.
    run(db,
        "INSERT INTO element_model (element_id, model_type, code, thumbnail)"
        " VALUES ('model-1', 'PYTHON', 'gear = involute(teeth=20)', CAST('<svg/>' AS BLOB));"
        "INSERT INTO doc_element_referenced_files VALUES ('doc-el', 'file-1', 0);");
  }
  if (version < 3000006) {
    run(db, "INSERT INTO element_table VALUES ('table-1', 'file-1')");
  } else {
    // The link between table-1 and file-1 is the same as in the older branch, only recorded in the
    // grid configuration.
    run(db,
        "INSERT INTO document_grid_config (element_id, file_id) VALUES ('table-1', 'file-1');"
        "INSERT INTO element_table VALUES ('table-1');");
  }
  if (version < 3000007) {
    // The same camera values go in under either key; only the way the owner is named differs.
    run(db,
        "INSERT INTO model_viewer_state (element_id, camera_control, camera_zoom) VALUES "
        "('model-1', 'trackball', 2.0)");
  } else {
    run(db,
        "INSERT INTO model_viewer_state (owner_type, owner_id, camera_control, camera_zoom)"
        " VALUES ('element', 'model-1', 'trackball', 2.0)");
  }
  if (version >= 3000005) {
    // The revision id is the one external_files inserts for every shape but Flat, and Flat is not
    // used from 3000005 on. The table itself comes from search_tables.
    run(db,
        "INSERT INTO external_file_text_index (file_id, revision_id, mime_type, extracted_text,"
        " updated) VALUES ('file-1', 'file-1_rev1', 'application/pdf', 'pump curve', 1000)");
  }
}

// Layers shared by all builders, around the version's own ones.
void build(sqlite3* db, std::int64_t version, const std::function<void()>& layout) {
  run(db, "PRAGMA foreign_keys = ON; BEGIN;");
  unchanged_main_tables(db);
  if (version < 4000001) scope_columns(db);
  layout();
  sample_rows(db, version);
  run(db, "COMMIT;");
  // Set after the commit, so only a completely built file carries the version number that decides
  // which scripts apply.
  run(db, "PRAGMA application_id = " + std::to_string(kApplicationId) +
              "; PRAGMA user_version = " + std::to_string(version) + ";");
}

// ---------------------------------------------------------------------------------------
// One builder per version.

// 3000000, read by the 3000000 script: the flat external_files table (id, mime_type,
// created, last_retrieved, version, data).
void build_3000000(sqlite3* db) {
  build(db, 3000000, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::WithSvgPath);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    external_files(db, ExternalFiles::Flat);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::OldOptions);
  });
}

// 3000001, read by the 3000001 script: current external_files, revisions with a last
// column `data` holding the bytes.
void build_3000001(sqlite3* db) {
  build(db, 3000001, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::WithSvgPath);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    // The only layer that differs from 3000000: the file now has a revision row, which holds the
    // bytes.
    external_files(db, ExternalFiles::RevisionsWithData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::OldOptions);
  });
}

// 3000002, read by the 3000002 script: the five full-text tables with the older options
// and their triggers on elements, element_text, element_doc, element_model and blocks.
void build_3000002(sqlite3* db) {
  build(db, 3000002, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::WithSvgPath);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    // The only change from 3000001 is that the bytes have moved out of the revision row into a
    // table of their own.
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::OldOptions);
  });
}

// 3000003, read by the 3000003 script: element_model (element_id, model_type, code,
// svg_path), doc elements' file references still in model_element_files.
void build_3000003(sqlite3* db) {
  build(db, 3000003, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::WithSvgPath);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::Current);
  });
}

// 3000004, read by the 3000004 script: no extracted-text tables yet.
void build_3000004(sqlite3* db) {
  build(db, 3000004, [db] {
    global_state(db, GlobalState::WithName);
    // Changes together with the search layer below: the rebuilt element_model comes without its
    // model-code triggers.
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::WithoutModelTriggers);
  });
}

// 3000005, read by the 3000005 script: element_table (element_id, file_id) with its file
// index, document_grid_config without rows for table elements.
void build_3000005(sqlite3* db) {
  build(db, 3000005, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::WithFile);
    viewer_state(db, ViewerState::ByElement);
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::WithExtractedText);
  });
}

// 3000006, read by the 3000006 script: jex_global_state with name, view_background_color,
// main_scope and scope_exponent_threshold; model_viewer_state keyed by element_id with
// every current viewer column; no charter or issue tables.
void build_3000006(sqlite3* db) {
  build(db, 3000006, [db] {
    global_state(db, GlobalState::WithName);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::Current);
    viewer_state(db, ViewerState::ByElement);
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::WithExtractedText);
  });
}

// 3000007, read by the 3000007 script: revision bytes in external_file_revision_data.
void build_3000007(sqlite3* db) {
  build(db, 3000007, [db] {
    // Three things differ from 3000006: the name is gone from the global state, with the title now
    // held by the charter row, the issue tables exist, and the viewer state is keyed by owner.
    global_state(db, GlobalState::WithScopes);
    // Must stay ahead of viewer_state, whose issue-anchor trigger cannot be created before the
    // issue tables.
    charter_and_issues(db, Anchors::WithScope);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::Current);
    viewer_state(db, ViewerState::ByOwner);
    external_files(db, ExternalFiles::SeparateData);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::WithExtractedText);
  });
}

// 3000008, read by the 3000008 script: checkpoints with `data`, deltas with `changeset`,
// and their eight indexes.
void build_3000008(sqlite3* db) {
  build(db, 3000008, [db] {
    global_state(db, GlobalState::WithScopes);
    charter_and_issues(db, Anchors::WithScope);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::Current);
    viewer_state(db, ViewerState::ByOwner);
    external_files(db, ExternalFiles::Chunked);
    version_control(db, History::InlinePayloads);
    search_tables(db, Search::WithExtractedText);
  });
}

// 3000009 and 4000000, read by the next scripts: the 4000000 script drops the scope
// columns of jex_global_state, jex_local_state, jex_issue_anchors and elements.
void build_3000009_layout(sqlite3* db, std::int64_t version) {
  build(db, version, [db] {
    global_state(db, GlobalState::WithScopes);
    charter_and_issues(db, Anchors::WithScope);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::Current);
    viewer_state(db, ViewerState::ByOwner);
    external_files(db, ExternalFiles::Chunked);
    version_control(db, History::Chunked);
    search_tables(db, Search::WithExtractedText);
  });
}
void build_3000009(sqlite3* db) {
  build_3000009_layout(db, 3000009);
}
// Has the same tables and rows as 3000009 and differs only in user_version.
void build_4000000(sqlite3* db) {
  build_3000009_layout(db, 4000000);
}

// 4000001, read by the 4000001 script: jex_global_state (id, view_background_color).
void build_4000001(sqlite3* db) {
  build(db, 4000001, [db] {
    // Plain here and in the anchors below goes with build, which adds no scope columns at this
    // version, so no scope column is left in any of the four tables.
    global_state(db, GlobalState::Plain);
    charter_and_issues(db, Anchors::Plain);
    model_tables(db, ModelTable::Current);
    table_elements(db, TableElements::Current);
    viewer_state(db, ViewerState::ByOwner);
    external_files(db, ExternalFiles::Chunked);
    version_control(db, History::Chunked);
    search_tables(db, Search::WithExtractedText);
  });
}

struct Builder {
  std::int64_t version;
  void (*build)(sqlite3*);
};

// Oldest first, and legacy_versions keeps that order. The count must equal the number of entries:
// a larger one would fill up with version 0 and a null function pointer. A new version needs its
// builder here and the array size in legacy_versions raised with it.
constexpr std::array<Builder, 12> kBuilders = {{
    {3000000, build_3000000},
    {3000001, build_3000001},
    {3000002, build_3000002},
    {3000003, build_3000003},
    {3000004, build_3000004},
    {3000005, build_3000005},
    {3000006, build_3000006},
    {3000007, build_3000007},
    {3000008, build_3000008},
    {3000009, build_3000009},
    {4000000, build_4000000},
    {4000001, build_4000001},
}};

}  // namespace

// Views a function-local static that is filled on the first call, so the span stays valid for the
// rest of the program.
std::span<const std::int64_t> legacy_versions() {
  static const std::array<std::int64_t, 12> versions = [] {
    // Has to be as long as kBuilders, since the loop runs to the size of kBuilders and writes by
    // index.
    std::array<std::int64_t, 12> v{};
    for (std::size_t i = 0; i < kBuilders.size(); ++i) v[i] = kBuilders[i].version;
    return v;
  }();
  return versions;
}

void build_legacy_document(const std::filesystem::path& path, std::int64_t version) {
  // Opening an existing file would run the builder inside whatever it already holds.
  if (std::filesystem::exists(path)) {
    throw std::runtime_error("legacy fixture: " + path.string() + " exists");
  }
  for (const Builder& b : kBuilders) {
    // The file is opened only once a builder matches, so an unknown version reaches the throw at
    // the end without creating anything.
    if (b.version != version) continue;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      // SQLite normally hands back a handle even when opening fails. The message is copied from it
      // first, because the handle must still be closed.
      std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("legacy fixture: " + message);
    }
    try {
      b.build(db);
    } catch (...) {
      // Closing rolls back a transaction that is still open, so a failed layer leaves no partial
      // layout. A file may remain at the path, though, and a second call with it would then be
      // refused.
      sqlite3_close(db);
      throw;
    }
    sqlite3_close(db);
    return;
  }
  throw std::runtime_error("legacy fixture: no builder for version " + std::to_string(version));
}

}  // namespace jex::test
