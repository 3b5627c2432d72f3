// Opening, bootstrapping and verifying document databases: header values, the schema's
// structure, and the outcome of opening prepared databases.
#include "storage/schema/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <span>

#include "storage/schema/migrations.h"
#include "support/fresh_document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::exec;
using test::one;
using test::rows;

// Opens with the library and closes again; the error text as a Python caller sees it, or
// "ok".
std::string open_outcome(const std::filesystem::path& p) {
  // Wrapping the error in JexError::db is what puts "db: " before the text; UpgradeChainCheck
  // compares the bare error and so expects no prefix.
  auto db = open_or_bootstrap_document(p.string());
  if (!db) return JexError::db(db.error()).text();
  sqlite3_close_v2(*db);
  return "ok";
}

// A current database made by the library, then changed by `edit` on a plain connection
// (foreign keys off).
void make_current(const std::filesystem::path& p, const std::function<void(sqlite3*)>& edit) {
  auto db = open_or_bootstrap_document(p.string());
  // A fatal assertion returns from this helper only. The calling test carries on and still opens
  // whatever lies at the path.
  ASSERT_TRUE(db.has_value()) << db.error().text();
  sqlite3_close_v2(*db);
  sqlite3* raw = test::open_raw(p);
  edit(raw);
  sqlite3_close(raw);
}

TEST(OpenOrBootstrap, MissingFileBecomesAFreshCurrentDatabase) {
  test::ScratchDir dir("fresh");
  auto db = open_or_bootstrap_document((dir / "new.jex").string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(one(*db, "PRAGMA application_id"), "1246058591");
  EXPECT_EQ(one(*db, "PRAGMA user_version"), "4000002");
  // WAL mode, like the two header numbers above, is stored in the file, while foreign_keys and
  // synchronous belong to the connection. Those two therefore show that the opener sets them on
  // the handle it returns; 1 for synchronous is NORMAL.
  EXPECT_EQ(one(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(*db, "PRAGMA synchronous"), "1");
  EXPECT_NE(sqlite3_get_autocommit(*db), 0);  // no transaction left open
  // `rows` gives one string per row, with columns joined by "|" and SQL NULL spelled NULL, so this
  // also proves that the bootstrap leaves exactly one version_graph row.
  EXPECT_EQ(rows(*db, "SELECT * FROM version_graph"),
            std::vector<std::string>{"1|0|1|NULL|NULL|1|NULL"});

  // Every table and trigger that the three texts create exists.
  const std::regex created(
      R"(CREATE\s+(?:VIRTUAL\s+)?(TABLE|TRIGGER|INDEX|UNIQUE INDEX)\s+(?:IF NOT EXISTS\s+)?(\w+))");
  // Capture group 2 is the object's name: "CREATE UNIQUE INDEX IF NOT EXISTS idx_a" yields idx_a.
  // Matching is case-sensitive, so a new statement needs upper-case keywords to be covered here.
  for (std::string_view text :
       {jex_schema_sql(), version_control_schema_sql(), search_schema_sql()}) {
    // The regex iterator keeps iterators into the string it scans, so the text is copied into a
    // named std::string that outlives the loop.
    std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), created), end; it != end; ++it) {
      const std::string name = (*it)[2];
      EXPECT_EQ(one(*db, "SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'"), "1")
          << name;
    }
  }
  sqlite3_close_v2(*db);
  EXPECT_EQ(open_outcome(dir / "new.jex"), "ok");  // and it opens again as current
}

TEST(OpenOrBootstrap, PathWithNulByteIsRefused) {
  test::ScratchDir dir("nul");
  std::string path = (dir / "a").string();
  // A C string ends at the first NUL, so handing this path to SQLite unchecked would open or
  // create "a" and report success. The empty directory listing below proves that no such truncated
  // file appeared.
  path.push_back('\0');
  path += "b.jex";
  auto db = open_or_bootstrap_document(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(JexError::db(db.error()).text(), "db: sqlite error: unable to open database file");
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(OpenOrBootstrap, RelativeFileUriNameIsAPlainPath) {
  test::ScratchDir dir("uri");
  const auto old_cwd = std::filesystem::current_path();
  // The name must be relative to start with "file:", hence the move into the scratch directory.
  // The working directory belongs to the whole process and is put back before the first assertion,
  // because a failing ASSERT returns at once.
  std::filesystem::current_path(dir.path());
  auto db = open_or_bootstrap_document("file:doc.jex?mode=ro");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  sqlite3_close_v2(*db);
  // Read as a URI, the name would mean doc.jex opened read-only, which fails for a missing file. A
  // file with the query part in its name shows that the whole string was taken literally.
  EXPECT_TRUE(std::filesystem::exists(dir / "file:doc.jex?mode=ro"));
}

// `prepare` must leave a file at the given path, because its bytes are read before the open. A
// false `bytes_unchanged` only leaves the bytes unchecked; it does not demand a change.
struct PreparedCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> prepare;
  std::string outcome;
  bool bytes_unchanged;
};

TEST(OpenOrBootstrap, PreparedDatabasesOpenOrFailWithTheirTexts) {
  // These files keep application_id 0, yet the expected text is about the version, so the version
  // has to be judged before the application id. The inner lambda copies v because it runs after
  // this call has returned.
  auto with_user_version = [](std::int64_t v) {
    return [v](const std::filesystem::path& p) {
      sqlite3* raw = test::open_raw(p);
      exec(raw, "CREATE TABLE t(x); PRAGMA user_version = " + std::to_string(v) + ";");
      sqlite3_close(raw);
    };
  };
  const std::vector<PreparedCase> cases = {
      {"unsupported small version", with_user_version(5),
       "db: bootstrap error: unsupported schema version 5; expected 0 or 4000002", true},
      {"newer version", with_user_version(4000003),
       "db: bootstrap error: unsupported schema version 4000003; expected 0 or 4000002", true},
      {"negative version", with_user_version(-1),
       "db: bootstrap error: unsupported schema version -1; expected 0 or 4000002", true},
      {"between registry entries", with_user_version(3500000),
       "db: bootstrap error: unsupported schema version 3500000; expected 0 or 4000002", true},
      {"application id 0",
       [](const auto& p) {
         make_current(p, [](sqlite3* db) { exec(db, "PRAGMA application_id = 0"); });
       },
       "db: bootstrap error: unexpected application_id: 0 (expected 1246058591)", false},
      {"missing deltas",
       [](const auto& p) {
         make_current(p, [](sqlite3* db) {
           exec(db, "DROP TABLE delta_changeset_chunks; DROP TABLE deltas;");
         });
       },
       "db: bootstrap error: current schema is missing required table deltas", false},
      {"two version_graph rows",
       [](const auto& p) {
         // The schema's own table refuses a second row (VersionControlConstraintsHold has id 2
         // rejected), so it is replaced by one without that limit to reach a count of 2.
         make_current(p, [](sqlite3* db) {
           exec(db,
                "DROP TABLE version_graph; CREATE TABLE version_graph(id INTEGER PRIMARY KEY,"
                " current_version, current_schema_version, chain_count);"
                "INSERT INTO version_graph VALUES (1, 0, 1, 1), (2, 0, 1, 1);");
         });
       },
       "db: bootstrap error: version_graph may contain at most one row, found 2", false},
      {"delta whose base checkpoint is missing",
       [](const auto& p) {
         // With foreign keys off, SQLite accepts the dangling 'gone'. The chain 'c' is inserted
         // first so that the delta breaks one reference alone and the expected count is 1.
         make_current(p, [](sqlite3* db) {
           exec(db,
                "INSERT INTO version_chains (id, schema_version, start_version) VALUES ('c', 1, 0);"
                "INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, "
                "version_number,"
                " schema_version, timestamp) VALUES ('d1', 'gone', 'c', 1, 1, 1, 0);");
         });
       },
       "db: bootstrap error: version-control tables contain 1 foreign key violations", false},
      {"user version 0 with a schema table",
       [](const auto& p) {
         // User version 0 is what a database has until something sets it, so this file is
         // bootstrapped like an empty one, and the schema's CREATE TABLE then meets the existing
         // table.
         sqlite3* raw = test::open_raw(p);
         exec(raw, "CREATE TABLE jex_global_state(x); INSERT INTO jex_global_state VALUES (42);");
         sqlite3_close(raw);
       },
       "db: bootstrap error: jex.sql apply failed: table jex_global_state already exists", false},
      {"not a database",
       [](const auto& p) { test::write_bytes(p, test::to_bytes(std::string(4096, 'x'))); },
       "db: sqlite error: file is not a database", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir("prepared");
    const auto path = dir / "doc.jex";
    c.prepare(path);
    // Read after `prepare` and before the open, so a difference can come only from the open
    // itself.
    const test::Bytes before = test::read_bytes(path);
    EXPECT_EQ(open_outcome(path), c.outcome);
    if (c.bytes_unchanged) {
      EXPECT_EQ(test::read_bytes(path), before);
    }
  }
}

// The bootstrap must be all or nothing: when jex.sql fails on the existing table, that table's row
// survives, jex_global_state is not left behind and both header numbers stay 0. Version 0 keeps
// the file on the bootstrap path instead of the unsupported one.
TEST(OpenOrBootstrap, FailedBootstrapKeepsContentAndVersionZero) {
  test::ScratchDir dir("keep");
  const auto path = dir / "doc.jex";
  sqlite3* raw = test::open_raw(path);
  exec(raw, "CREATE TABLE jex_document(x); INSERT INTO jex_document VALUES ('mine');");
  sqlite3_close(raw);
  EXPECT_EQ(open_outcome(path),
            "db: bootstrap error: jex.sql apply failed: table jex_document already exists");
  raw = test::open_raw(path);
  EXPECT_EQ(one(raw, "PRAGMA user_version"), "0");
  // jex.sql sets application_id in its opening lines, ahead of its tables, so 0 here shows that a
  // failure further down undoes what came before it.
  EXPECT_EQ(one(raw, "PRAGMA application_id"), "0");
  EXPECT_EQ(rows(raw, "SELECT x FROM jex_document"), std::vector<std::string>{"mine"});
  EXPECT_EQ(one(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'jex_global_state'"), "0");
  sqlite3_close(raw);
}

// The check follows registry steps from the given version until it reaches 4000002. A version
// without a step, a chain that passes the current version and one that is too long give the
// "unsupported" text with the starting version; a malformed registry is reported with the version
// whose step is at fault.
TEST(UpgradeChainCheck, VersionsMustLeadThroughTheRegistryToTheCurrentOne) {
  const std::vector<MigrationStep> good = {
      {3000000, 3000001, ""}, {3000001, 4000000, ""}, {4000000, 4000002, ""}};
  const std::vector<MigrationStep> duplicate = {{3000000, 3000001, ""}, {3000000, 3000002, ""}};
  // The first step goes up as it should; the second leads from 3000001 back down to 3000000, a
  // loop without end, so the error names 3000001 and not the start.
  const std::vector<MigrationStep> backwards = {{3000000, 3000001, ""}, {3000001, 3000000, ""}};
  const std::vector<MigrationStep> overshoot = {{3000000, 4000003, ""}};
  std::vector<MigrationStep> long_chain;
  // Thirteen steps of one version each and a last jump make 14 from 3000000, which is refused.
  // Starting at 3000002 leaves 12, which pass, so the longest chain allowed is 12 or 13 steps.
  for (std::int64_t v = 3000000; v < 3000013; ++v) long_chain.push_back({v, v + 1, ""});
  long_chain.push_back({3000013, 4000002, ""});
  struct Case {
    const std::vector<MigrationStep>* registry;
    std::int64_t version;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {&good, 3000000, "ok"},
      {&good, 4000000, "ok"},
      {&good, 3500000,
       "bootstrap error: unsupported schema version 3500000; expected 0 or 4000002"},
      {&good, 4000003,
       "bootstrap error: unsupported schema version 4000003; expected 0 or 4000002"},
      {&duplicate, 3000000,
       "bootstrap error: invalid migration registry at schema version 3000000"},
      {&backwards, 3000000,
       "bootstrap error: invalid migration registry at schema version 3000001"},
      {&overshoot, 3000000,
       "bootstrap error: unsupported schema version 3000000; expected 0 or 4000002"},
      {&long_chain, 3000000,
       "bootstrap error: unsupported schema version 3000000; expected 0 or 4000002"},
      {&long_chain, 3000002, "ok"},
  };
  for (const auto& c : cases) {
    auto checked = check_upgrade_chain(*c.registry, c.version);
    EXPECT_EQ(checked ? "ok" : checked.error().text(), c.outcome) << c.version;
  }
}

// SQLite cannot switch to WAL inside a transaction and ignores foreign_keys there, so such lines
// must not be in text applied within one. application_id and user_version are stored in the
// database header and roll back with it, so they can stay.
TEST(SchemaText, ConnectionPragmaLinesAreDroppedAndNothingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"PRAGMA application_id = 1;\nPRAGMA journal_mode = WAL;\nCREATE TABLE t(x);",
       "PRAGMA application_id = 1;\nCREATE TABLE t(x);"},
      {"a\r\n  PRAGMA foreign_keys = ON;\r\n\tPRAGMA synchronous = NORMAL;\r\nb\r\n", "a\nb"},
      {"a\n\nb\n\n", "a\n\nb\n"},
      {"\xE2\x80\x83PRAGMA journal_mode=WAL;\nPRAGMA user_version = 4000002;",
       "PRAGMA user_version = 4000002;"},
      {"pragma journal_mode = WAL;\n-- PRAGMA foreign_keys\nPRAGMA journal_size_limit = 1;",
       "pragma journal_mode = WAL;\n-- PRAGMA foreign_keys\nPRAGMA journal_size_limit = 1;"},
      {"PRAGMA synchronous", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_lines_without_connection_pragmas(c.in), c.out) << c.in;
  }
}

TEST(SchemaText, MainSchemaOpensWithItsHeaderStatements) {
  std::string text(jex_schema_sql());
  std::vector<std::string> lines;
  // A last line without \n ends at text.size(). For "a\nb" the passes cover 0 to 1 and 2 to 3, and
  // start = 4 then stops the loop.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_GE(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("--"));
  EXPECT_NE(lines[0].find("JEX_"), std::string::npos);
  EXPECT_EQ(lines[1], "-- Apply in order: jex.sql → version_control.sql → search.sql");
  const std::vector<std::string> header = {
      "PRAGMA application_id = 1246058591;", "PRAGMA user_version = 4000002;",
      "PRAGMA journal_mode = WAL;", "PRAGMA foreign_keys = ON;", "PRAGMA synchronous = NORMAL;"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7), header);
  EXPECT_NE(text.find("ENUM REFERENCE (integer codes stored in columns)"), std::string::npos);
  // Neither history nor search text carries pragmas or transactions of its own.
  for (std::string_view other : {version_control_schema_sql(), search_schema_sql()}) {
    EXPECT_EQ(std::string(other).find("PRAGMA"), std::string::npos);
    EXPECT_EQ(std::string(other).find("BEGIN TRANSACTION"), std::string::npos);
  }
}

// The image an export starts from is the one the build embedded, and it holds exactly what
// the fresh bootstrap makes: the same schema rows, header values and table contents.
TEST(FreshImage, EmbeddedImageIsTheFreshBootstrap) {
  const std::span<const unsigned char> image = fresh_document_image();
  const std::vector<unsigned char>& booted = bootstrap_fresh_document_image();
  ASSERT_FALSE(booted.empty());
  // If fresh_document_image handed back the booted bytes, both would share one address and the
  // comparison below would check the image against itself.
  ASSERT_NE(image.data(), booted.data()) << "the build's image was not used";
  test::ScratchDir dir("fresh-image");
  auto contents = [&](std::span<const unsigned char> bytes, const std::string& name) {
    const auto path = dir / name;
    {
      // The inner scope closes and so flushes the stream; without it SQLite could open a file
      // whose last bytes are still buffered.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    sqlite3* db = test::open_raw(path);
    std::vector<std::string> all = rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master");
    for (const char* pragma :
         {"PRAGMA application_id", "PRAGMA user_version", "PRAGMA page_size", "PRAGMA page_count",
          "PRAGMA freelist_count", "PRAGMA journal_mode"}) {
      all.push_back(std::string(pragma) + " = " + one(db, pragma));
    }
    // Virtual tables are left out by their CREATE text. The tables in which SQLite keeps a virtual
    // table's data have ordinary CREATE TABLE text, so those are still compared.
    for (const std::string& table :
         rows(db,
              "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
              "'CREATE VIRTUAL%' ORDER BY name")) {
      for (const std::string& row : rows(db, "SELECT * FROM \"" + table + "\""))
        all.push_back(table + ": " + row);
    }
    sqlite3_close(db);
    return all;
  };
  const auto embedded = contents(image, "embedded.sqlite");
  EXPECT_EQ(embedded, contents(booted, "booted.sqlite"));
  // Equality alone would also hold if both lists came back empty.
  EXPECT_GT(embedded.size(), 100u);
}

// GoogleTest builds a new fixture object for each TEST_F, so the rows that
// VersionControlConstraintsHold writes are not seen by the other tests.
class FreshSchema : public ::testing::Test {
 protected:
  test::FreshDocument doc_{"schema"};
  // Members are initialised in declaration order, so doc_ has to stay above db_. The handle is
  // borrowed from doc_, and the tests do not close it.
  sqlite3* db_ = doc_.get();
};

TEST_F(FreshSchema, RowidTablesAreExactlyTheIntendedOnes) {
  // Tables that keep a rowid: singletons, AUTOINCREMENT keys, and the search sources.
  const std::vector<std::string> rowid_tables = {"backgrounds",
                                                 "blocks",
                                                 "element_doc",
                                                 "element_model",
                                                 "element_text",
                                                 "elements",
                                                 "external_file_text_index",
                                                 "hatch_pattern_lines",
                                                 "jex_charter",
                                                 "jex_charter_stakeholders",
                                                 "jex_global_state",
                                                 "jex_local_state",
                                                 "linear_path_overrides",
                                                 "schema_migrations",
                                                 "sqlite_sequence",
                                                 "strokes",
                                                 "version_graph"};
  // wr is 1 for WITHOUT ROWID tables, and type 'table' leaves out virtual and shadow tables. A new
  // ordinary table therefore either adds a name to this list or raises the 54 below, unless its
  // name starts with the excluded search prefix.
  EXPECT_EQ(rows(db_,
                 "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"
                 " AND wr = 0 AND name NOT LIKE 'search_%' AND name NOT LIKE 'sqlite_schema'"
                 " ORDER BY name"),
            rowid_tables);
  EXPECT_EQ(one(db_,
                "SELECT count(*) FROM pragma_table_list WHERE type = 'table' AND wr = 1"
                " AND name NOT LIKE 'search_%'"),
            "54");
}

TEST_F(FreshSchema, TablesHaveTheirColumnCountsAndOrder) {
  struct Case {
    const char* table;
    int columns;
    const char* first;
    const char* last;
  };
  const std::vector<Case> cases = {
      {"jex_global_state", 3, "id", "lock_background_color"},
      {"jex_local_state", 23, "id", "decimal_places"},
      {"elements", 27, "id", "custom_data"},
      {"backgrounds", 25, "id", "image_filter_contrast"},
      {"strokes", 36, "id", "sides_values"},
      {"model_viewer_state", 61, "owner_type", "zebra_mapping_mode"},
      {"element_text", 18, "element_id", "is_backwards"},
      {"element_linear", 26, "element_id", "elbowed"},
      {"element_freedraw", 18, "element_id", "svg_path"},
      {"element_image", 13, "element_id", "filter_contrast"},
      {"jex_issue_anchors", 14, "issue_id", "topology_id"},
      {"checkpoints", 13, "id", "size_bytes"},
      {"deltas", 13, "id", "size_bytes"},
      {"external_file_revisions", 9, "id", "last_retrieved"},
      {"external_file_revision_chunks", 5, "revision_id", "data"},
      {"external_file_text_index", 7, "id", "updated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // cid counts columns from 0, so the 3 columns of jex_global_state have cids 0 to 2. A column
    // added in the middle leaves both ends alone and shows up in the count. table_info does not
    // list generated columns.
    const std::string info = std::string("pragma_table_info('") + c.table + "')";
    EXPECT_EQ(one(db_, "SELECT count(*) FROM " + info), std::to_string(c.columns));
    EXPECT_EQ(one(db_, "SELECT name FROM " + info + " WHERE cid = 0"), c.first);
    EXPECT_EQ(one(db_, "SELECT name FROM " + info + " ORDER BY cid DESC LIMIT 1"), c.last);
  }
}

TEST_F(FreshSchema, IndexesAreTheNamedOnes) {
  // SQLite makes the sqlite_autoindex entries itself for PRIMARY KEY and UNIQUE constraints. The
  // expected list must follow the query's byte order, table first: checkpoint_data_chunks precedes
  // checkpoints because "_" sorts before "s".
  EXPECT_EQ(rows(db_,
                 "SELECT tbl_name || '.' || name FROM sqlite_master WHERE type = 'index'"
                 " AND name NOT LIKE 'sqlite_autoindex%' ORDER BY tbl_name, name"),
            (std::vector<std::string>{
                "backgrounds.idx_backgrounds_owner",
                "backgrounds.idx_backgrounds_src",
                "block_collection_entries.idx_block_collection_entries_child",
                "block_collections.idx_block_collections_label",
                "block_instances.idx_block_instances_block",
                "blocks.idx_blocks_label",
                "checkpoint_data_chunks.idx_checkpoint_data_chunks_checkpoint_offset",
                "checkpoints.idx_checkpoints_boundary",
                "checkpoints.idx_checkpoints_chain",
                "checkpoints.idx_checkpoints_parent",
                "checkpoints.idx_checkpoints_schema_version",
                "delta_changeset_chunks.idx_delta_changeset_chunks_delta_offset",
                "deltas.idx_deltas_base_checkpoint",
                "deltas.idx_deltas_chain",
                "deltas.idx_deltas_parent",
                "deltas.idx_deltas_schema_version",
                "doc_element_referenced_files.idx_doc_referenced_files_file",
                "document_grid_config.idx_doc_grid_config_file",
                "element_block_memberships.idx_elem_blocks_block",
                "element_bound_elements.idx_bound_elements_bound",
                "element_group_memberships.idx_elem_groups_group",
                "element_image.idx_element_image_file",
                "element_image.idx_element_image_status",
                "element_linear.idx_linear_end_binding",
                "element_linear.idx_linear_start_binding",
                "element_model.idx_element_model_type",
                "element_region_memberships.idx_elem_regions_region",
                "element_text.idx_element_text_container",
                "element_text.idx_element_text_font_family",
                "elements.idx_elements_deleted",
                "elements.idx_elements_frame",
                "elements.idx_elements_instance",
                "elements.idx_elements_label",
                "elements.idx_elements_layer",
                "elements.idx_elements_spatial",
                "elements.idx_elements_type",
                "elements.idx_elements_updated",
                "elements.idx_elements_z_index",
                "external_file_revision_chunks.idx_external_file_revision_chunks_revision_offset",
                "external_file_revisions.idx_external_file_revisions_file",
                "external_file_text_index.idx_external_file_text_index_file_id",
                "external_file_text_index.idx_external_file_text_index_revision_id",
                "external_files.idx_external_files_active",
                "hatch_pattern_lines.idx_hatch_lines_owner",
                "jex_issue_messages.idx_jex_issue_messages_issue",
                "jex_issues.idx_jex_issues_local_id",
                "jex_issues.idx_jex_issues_status",
                "jex_issues.idx_jex_issues_updated",
                "linear_path_overrides.idx_path_overrides_element",
                "model_element_files.idx_model_files_file",
                "schema_migrations.idx_schema_migrations_to_version",
                "stack_properties.idx_stack_properties_label",
                "strokes.idx_strokes_owner",
                "strokes.idx_strokes_src",
                "version_chains.idx_version_chains_schema_version"}));
  EXPECT_EQ(one(db_,
                "SELECT \"unique\" FROM pragma_index_list('jex_issues') WHERE name = "
                "'idx_jex_issues_local_id'"),
            "1");
  // A partial index has a WHERE clause and holds only the rows that satisfy it, so SQLite can use
  // this one only for queries whose conditions imply that clause.
  EXPECT_EQ(
      one(db_,
          "SELECT partial FROM pragma_index_list('elements') WHERE name = 'idx_elements_spatial'"),
      "1");
}

TEST_F(FreshSchema, VersionControlConstraintsHold) {
  struct Case {
    const char* sql;
    bool ok;
  };
  // The cases run in order on one database and build on each other. Chain c1 must exist before
  // checkpoint k0, and k0 before delta d1; k1 is refused for repeating k0's chain and version 0,
  // and k0 cannot be deleted because d1 is based on it. delta_sequence starts at 1, so d0 with 0
  // fails. is_manual_save takes a 7, while is_schema_boundary refuses a 2.
  const std::vector<Case> cases = {
      {"INSERT INTO version_graph (id) VALUES (2)", false},
      {"UPDATE version_graph SET chain_count = 0", false},
      {"UPDATE version_graph SET current_schema_version = 0", false},
      {"INSERT INTO schema_migrations (from_schema_version, to_schema_version, migration_name, "
       "applied_at) VALUES (2, 2, 'm', 0)",
       false},
      {"INSERT INTO schema_migrations (from_schema_version, to_schema_version, migration_name, "
       "applied_at) VALUES (1, 2, 'm', 0)",
       true},
      {"INSERT INTO schema_migrations (from_schema_version, to_schema_version, migration_name, "
       "applied_at) VALUES (1, 2, 'again', 0)",
       false},
      {"INSERT INTO version_chains (id, schema_version, start_version, end_version) VALUES ('bad', "
       "1, 5, 4)",
       false},
      {"INSERT INTO version_chains (id, schema_version, start_version) VALUES ('c1', 1, 0)", true},
      {"INSERT INTO version_chains (id, schema_version, start_version) VALUES ('c2', 1, 0)", false},
      {"INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp, "
       "is_schema_boundary) VALUES ('x', 'c1', 0, 1, 0, 2)",
       false},
      {"INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp, "
       "is_manual_save) VALUES ('k0', 'c1', 0, 1, 0, 7)",
       true},
      {"INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp) VALUES "
       "('k1', 'c1', 0, 1, 0)",
       false},
      {"INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number, "
       "schema_version, timestamp) VALUES ('d0', 'k0', 'c1', 0, 1, 1, 0)",
       false},
      {"INSERT INTO deltas (id, base_checkpoint_id, chain_id, delta_sequence, version_number, "
       "schema_version, timestamp) VALUES ('d1', 'k0', 'c1', 1, 0, 1, 0)",
       true},
      {"DELETE FROM checkpoints WHERE id = 'k0'", false},
      {"INSERT INTO external_file_locators VALUES ('r', 'not json')", false},
  };
  for (const auto& c : cases) {
    // Any result but SQLITE_OK counts as a refusal, whatever its cause, so a new refusal case
    // should differ from an accepted one only in the value it tests.
    EXPECT_EQ(sqlite3_exec(db_, c.sql, nullptr, nullptr, nullptr) == SQLITE_OK, c.ok) << c.sql;
  }
  // AUTOINCREMENT: a deleted migration id is never handed out again.
  exec(db_, "DELETE FROM schema_migrations");
  exec(db_,
       "INSERT INTO schema_migrations (from_schema_version, to_schema_version, migration_name, "
       "applied_at) VALUES (1, 2, 'm', 0)");
  // The accepted insert above got id 1 and the refused ones used up no number. On the emptied
  // table a plain INTEGER PRIMARY KEY would give 1 again, while AUTOINCREMENT remembers the 1 in
  // sqlite_sequence and gives 2.
  EXPECT_EQ(one(db_, "SELECT id FROM schema_migrations"), "2");
  // A checkpoint without dependants takes its chunks with it.
  exec(db_,
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp) VALUES "
       "('k2', 'c1', 9, 1, 0);"
       "INSERT INTO checkpoint_data_chunks VALUES ('k2', 0, 0, 1, x'00');"
       "DELETE FROM checkpoints WHERE id = 'k2';");
  // k2 has no delta based on it, so unlike k0 it can go, and its chunk is deleted with it. Version
  // 9 keeps it clear of k0's version 0 in the same chain.
  EXPECT_EQ(one(db_, "SELECT count(*) FROM checkpoint_data_chunks"), "0");
}

}  // namespace
}  // namespace jex
