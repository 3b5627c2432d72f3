// The upgrade of older documents: every earlier schema version reaches the current layout
// in a working copy, the scripts' data moves, the chunking of legacy payloads, the legacy
// normalisation and what a failed step leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reader/document_reader.h"
#include "storage/chunks/chunks.h"
#include "storage/schema/database.h"
#include "storage/schema/migrations.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "support/legacy_documents.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::exec;
using test::one;
using test::rows;

// An open connection that is closed at the end of the test.
struct Connection {
  sqlite3* db = nullptr;
  // sqlite3_close_v2 does nothing for a null handle, so a Connection whose open failed can be
  // destroyed as well.
  ~Connection() { sqlite3_close_v2(db); }
};

// The open call upgrades an older document on the way, so the handle returned here already shows
// the upgraded database. A failed open marks the test as failed and returns null, which each test
// asserts on before its first query.
sqlite3* open_ok(const std::filesystem::path& p) {
  auto db = open_or_bootstrap_document(p.string());
  if (!db) ADD_FAILURE() << JexError::db(db.error()).text();
  return db ? *db : nullptr;
}

// The structure of every table, index and trigger of a database, one line each: columns
// with type, NOT NULL, default and key position, foreign keys, WITHOUT ROWID, index
// columns, uniqueness and partial flag, trigger tables, virtual-table definitions.
std::map<std::string, std::string> layout(sqlite3* db) {
  std::map<std::string, std::string> out;
  for (const std::string& row :
       rows(db,
            "SELECT type || '|' || name || '|' || tbl_name FROM sqlite_master"
            " WHERE name NOT LIKE 'sqlite_%' ORDER BY name")) {
    // Each row is type, name and table, cut at the first two bars. For example
    // `index|idx|elements` gives the type `index`, the rest `idx|elements`, the name `idx` and the
    // table `elements`.
    const std::string type = row.substr(0, row.find('|'));
    const std::string rest = row.substr(type.size() + 1);
    const std::string name = rest.substr(0, rest.find('|'));
    const std::string table = rest.substr(name.size() + 1);
    std::string sig = type + " on " + table;
    if (type == "table") {
      const std::string sql = one(db, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
      // A virtual table is compared by its definition from USING on, with all whitespace removed,
      // so that the line breaks and indents of a script do not count as a difference.
      if (sql.starts_with("CREATE VIRTUAL TABLE")) {
        std::string args = sql.substr(sql.find("USING"));
        args.erase(std::remove_if(args.begin(), args.end(), ::isspace), args.end());
        sig += " " + args;
      } else {
        sig += sql.find("WITHOUT ROWID") != std::string::npos ? " without rowid" : " rowid";
        for (const std::string& c :
             rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo('" +
                          name + "')")) {
          sig += " [" + c + "]";
        }
        // The id numbers the foreign keys of the table and seq the columns within one, so this
        // order keeps a key over several columns together.
        for (const std::string& f :
             rows(db,
                  "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                      name + "') ORDER BY id, seq")) {
          sig += " fk[" + f + "]";
        }
      }
    } else if (type == "index") {
      // The index is looked up in the list of its own table, where SQLite gives both flags. For a
      // partial index the flag goes into the signature, not its condition.
      sig += " " + one(db, "SELECT \"unique\" || '|' || partial FROM pragma_index_list('" + table +
                               "') WHERE name = '" + name + "'");
      for (const std::string& c : rows(db, "SELECT name FROM pragma_index_info('" + name + "')")) {
        sig += " " + c;
      }
    }
    // A trigger arrives here with its type and table alone; its body is not part of the
    // comparison.
    out[name] = sig;
  }
  return out;
}

// The yardstick for the upgrades: no file of this name exists in the scratch directory yet, so the
// open call creates a new document with the current layout.
std::map<std::string, std::string> fresh_layout(const test::ScratchDir& dir) {
  Connection fresh{open_ok(dir / "fresh.jex")};
  return layout(fresh.db);
}

// Lines of `a` that `b` lacks or has otherwise.
std::vector<std::string> differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  // The wording below takes `a` as the upgraded layout and `b` as the fresh one, so the order of
  // the arguments matters. Both maps are sorted by name, which gives the result a fixed order that
  // a test can compare with a list.
  std::vector<std::string> out;
  for (const auto& [name, sig] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out.push_back("only upgraded: " + name + " = " + sig);
    } else if (it->second != sig) {
      out.push_back("differs: " + name + "\n  upgraded: " + sig + "\n  fresh:    " + it->second);
    }
  }
  // Names in both maps with different signatures were reported by the first loop, so this one
  // looks for missing names alone.
  for (const auto& [name, sig] : b) {
    if (!a.contains(name)) out.push_back("only fresh: " + name + " = " + sig);
  }
  return out;
}

// Each test of this suite runs once per version from test::legacy_versions(), through the
// instantiation at the end.
class EveryVersion : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(EveryVersion, UpgradesToTheCurrentLayout) {
  test::ScratchDir dir("mig-layout");
  const std::int64_t version = GetParam();
  test::build_legacy_document(dir / "old.jex", version);
  Connection db{open_ok(dir / "old.jex")};
  ASSERT_NE(db.db, nullptr);
  EXPECT_EQ(one(db.db, "PRAGMA user_version"), "4000002");
  EXPECT_EQ(one(db.db, "PRAGMA application_id"), "1246058591");
  // Enforcement belongs to the connection and is not stored in the file, so this checks the state
  // in which the open call hands the connection over.
  EXPECT_EQ(one(db.db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(db.db, "PRAGMA journal_mode"), "wal");
  // The check returns a row for each stored row with a dangling reference, also for one written
  // while enforcement was off, so an empty list means none.
  EXPECT_EQ(rows(db.db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  EXPECT_EQ(one(db.db, "PRAGMA integrity_check"), "ok");

  // Stays empty for a version that meets neither condition below: its layout has to equal the
  // fresh one exactly.
  std::vector<std::string> expected;
  if (version < 3000001) {
    // Nothing creates the locator table for documents that never had one; the writer does.
    expected.push_back(
        "only fresh: external_file_locators = table on external_file_locators"
        " without rowid [revision_id|TEXT|1|NULL|1] [locator|TEXT|1|NULL|0]"
        " fk[external_file_revisions|revision_id|id|CASCADE]");
  }
  // The text has to match what differences and layout build to the letter; svg_path is the one
  // column that the fresh table lacks.
  if (version == 3000004) {
    // The legacy normalisation adds svg_path and no later script rebuilds element_model.
    expected.push_back(
        "differs: element_model\n  upgraded: table on element_model rowid"
        " [element_id|TEXT|0|NULL|1] [model_type|TEXT|0|NULL|0] [code|TEXT|0|NULL|0]"
        " [thumbnail|BLOB|0|NULL|0] [svg_path|TEXT|0|NULL|0]"
        " fk[elements|element_id|id|CASCADE]\n  fresh:    table on element_model rowid"
        " [element_id|TEXT|0|NULL|1] [model_type|TEXT|0|NULL|0] [code|TEXT|0|NULL|0]"
        " [thumbnail|BLOB|0|NULL|0] fk[elements|element_id|id|CASCADE]");
  }
  EXPECT_EQ(differences(layout(db.db), fresh_layout(dir)), expected);
}

// What every fixture holds comes out of the chain the same way, whatever the version.
TEST_P(EveryVersion, KeepsTheDocumentsContent) {
  test::ScratchDir dir("mig-content");
  const std::int64_t version = GetParam();
  test::build_legacy_document(dir / "old.jex", version);
  Connection db{open_ok(dir / "old.jex")};
  ASSERT_NE(db.db, nullptr);
  using Rows = std::vector<std::string>;
  // Rows are compared as text, with columns joined by bars and NULL spelled out. Each small
  // payload comes out as a single chunk: the file's has index 0, offset 0, size 5 and 10 hex
  // digits for its 5 bytes.
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"SELECT * FROM external_files", {"file-1|file-1_rev1|1000|1"}},
      {"SELECT * FROM external_file_revisions",
       {"file-1_rev1|file-1|5|NULL|NULL|application/pdf|NULL|1000|2000"}},
      {"SELECT revision_id, chunk_index, offset_bytes, size_bytes, hex(data)"
       " FROM external_file_revision_chunks",
       {"file-1_rev1|0|0|5|255044462D"}},
      {"SELECT element_id, model_type, code, CAST(thumbnail AS TEXT) FROM element_model",
       {"model-1|PYTHON|gear = involute(teeth=20)|<svg/>"}},
      {"SELECT * FROM doc_element_referenced_files", {"doc-el|file-1|0"}},
      {"SELECT * FROM model_element_files", {"model-1|file-1|0"}},
      {"SELECT * FROM document_grid_config ORDER BY element_id",
       {"doc-el|file-1|1|0.0|0.0|0|1.0", "table-1|file-1|1|0.0|0.0|0|1.0"}},
      {"SELECT * FROM element_table", {"table-1"}},
      {"SELECT * FROM jex_global_state", {"1|#fafafa|0"}},
      {"SELECT id, title, objective, phase FROM jex_charter", {"1|Pump station||intent"}},
      {"SELECT owner_type, owner_id, camera_control, camera_zoom FROM model_viewer_state",
       {"element|model-1|trackball|2.0"}},
      {"SELECT id, chain_id, size_bytes FROM checkpoints", {"cp-0|chain-1|3"}},
      {"SELECT checkpoint_id, chunk_index, offset_bytes, size_bytes, hex(data)"
       " FROM checkpoint_data_chunks",
       {"cp-0|0|0|3|010203"}},
      {"SELECT id, base_checkpoint_id, size_bytes FROM deltas", {"d-1|cp-0|2"}},
      {"SELECT delta_id, chunk_index, offset_bytes, size_bytes, hex(data)"
       " FROM delta_changeset_chunks",
       {"d-1|0|0|2|0405"}},
      {"SELECT id, label FROM elements ORDER BY id",
       {"doc-el|Notes", "model-1|Gear", "rect-1|Pump housing", "table-1|Parts"}},
  };
  // EXPECT lets the loop go on, so one wrong table does not hide the others.
  for (const auto& [sql, expected] : cases) EXPECT_EQ(rows(db.db, sql), expected) << sql;
  // The same bound as in UpgradesToTheCurrentLayout: below it the upgraded document has no locator
  // table to query.
  if (version >= 3000001) {
    EXPECT_EQ(one(db.db, "SELECT revision_id FROM external_file_locators"), "file-1_rev1");
  }
  if (version >= 3000007) {
    EXPECT_EQ(one(db.db, "SELECT issue_id, anchor_type, canvas_x, canvas_y FROM jex_issue_anchors"),
              "issue-1|canvas|10.0|20.0");
  }
}

// The element and model-code indexes answer for old rows and follow new ones.
TEST_P(EveryVersion, KeepsSearchInStep) {
  test::ScratchDir dir("mig-search");
  test::build_legacy_document(dir / "old.jex", GetParam());
  Connection db{open_ok(dir / "old.jex")};
  ASSERT_NE(db.db, nullptr);
  // The prefix query has to find the label `Pump housing`. The expected rowid is looked up by
  // element id instead of being written down, since what counts is that index and table name the
  // same row.
  EXPECT_EQ(rows(db.db, "SELECT rowid FROM search_elements WHERE search_elements MATCH 'pum*'"),
            rows(db.db, "SELECT rowid FROM elements WHERE id = 'rect-1'"));
  EXPECT_EQ(
      rows(db.db,
           "SELECT rowid FROM search_element_model WHERE search_element_model MATCH 'involute'"),
      rows(db.db, "SELECT rowid FROM element_model WHERE element_id = 'model-1'"));
  // Nothing here writes to the search table, so the queries below hold only if the upgraded
  // document itself carries an insert and an update over. The element goes in before its model
  // row, which refers to it by foreign key.
  exec(db.db,
       "INSERT INTO elements (id, element_type) VALUES ('model-2', 'model');"
       "INSERT INTO element_model (element_id, code) VALUES ('model-2', 'turbine blade');"
       "UPDATE element_model SET code = 'spur gear' WHERE element_id = 'model-1';");
  EXPECT_EQ(rows(db.db,
                 "SELECT rowid FROM search_element_model WHERE search_element_model MATCH 'turb*'"),
            rows(db.db, "SELECT rowid FROM element_model WHERE element_id = 'model-2'"));
  // An update has to take the old text out of the index as well as put the new one in: `involute`
  // found model-1 above and finds nothing now, while `spur` finds one row.
  EXPECT_EQ(
      rows(db.db,
           "SELECT rowid FROM search_element_model WHERE search_element_model MATCH 'involute'"),
      std::vector<std::string>{});
  EXPECT_EQ(
      one(db.db,
          "SELECT COUNT(*) FROM search_element_model WHERE search_element_model MATCH 'spur'"),
      "1");
}

// Equal bytes alone would not show a file that was rewritten with the same content, so the time
// stamp is compared as well.
struct FileState {
  test::Bytes bytes;
  std::filesystem::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

FileState file_state(const std::filesystem::path& p) {
  return {test::read_bytes(p), std::filesystem::last_write_time(p)};
}

// The door's read upgrades its private copy; the reader then reads it whole, and the
// document's own file keeps its bytes and time stamp.
TEST_P(EveryVersion, ReadsThroughAReadSessionLeavingTheFileAlone) {
  test::ScratchDir dir("mig-session");
  // Has to stand before the session is opened, so that the session's working files land in this
  // directory, where the last check looks for leftovers.
  test::PrivateTmpdir tmp;
  test::build_legacy_document(dir / "old.jex", GetParam());
  const FileState before = file_state(dir / "old.jex");
  {
    // The session lives in an inner block, so that it has ended before the checks that follow; the
    // directory can be empty only once the working copy is gone.
    auto session = open_for_read(dir / "old.jex");
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto conn = std::optional<sqlite3*>(session->connection());
    EXPECT_EQ(one(*conn, "PRAGMA user_version"), "4000002");
    auto doc = read_document(*conn);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    // The same four elements that KeepsTheDocumentsContent lists by label.
    EXPECT_EQ(doc->elements.size(), 4u);
  }
  EXPECT_TRUE(file_state(dir / "old.jex") == before);
  EXPECT_EQ(tmp.dir().entries(), std::set<std::string>{});
}

// Every script works whether foreign keys are enforced when the upgrade starts or not.
class EveryVersionAndForeignKeys : public ::testing::TestWithParam<std::tuple<std::int64_t, bool>> {
};

TEST_P(EveryVersionAndForeignKeys, UpgradesOnAnyConnection) {
  test::ScratchDir dir("mig-fk");
  const auto [version, enforced] = GetParam();
  test::build_legacy_document(dir / "old.jex", version);
  // Opened without open_ok, which would already have upgraded the document, so that
  // upgrade_document starts from the foreign key setting chosen here.
  Connection db{test::open_raw(dir / "old.jex")};
  exec(db.db, enforced ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
  auto upgraded = upgrade_document(db.db, version);
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error().text();
  EXPECT_EQ(one(db.db, "PRAGMA user_version"), "4000002");
  EXPECT_EQ(rows(db.db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  // Dropping a parent table while foreign keys are enforced first deletes its rows, and with them
  // any children that cascade, without an error. The count shows that the chunk came through the
  // scripts.
  EXPECT_EQ(one(db.db, "SELECT COUNT(*) FROM external_file_revision_chunks"), "1");
}

// The version number becomes the end of the test's name, in place of gtest's running index.
INSTANTIATE_TEST_SUITE_P(Legacy, EveryVersion, ::testing::ValuesIn(test::legacy_versions()),
                         [](const auto& info) { return std::to_string(info.param); });

// Combine pairs each version with both settings, and the names keep the pairs apart: version
// 3000004 gives `3000004_off` and `3000004_enforced`.
INSTANTIATE_TEST_SUITE_P(Legacy, EveryVersionAndForeignKeys,
                         ::testing::Combine(::testing::ValuesIn(test::legacy_versions()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_enforced" : "_off");
                         });

}  // namespace
}  // namespace jex
