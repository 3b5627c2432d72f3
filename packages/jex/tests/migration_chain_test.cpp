// The upgrade of older documents: every earlier schema version reaches the current layout
// in a working copy, the scripts' data moves, the chunking of legacy payloads, the legacy
// normalisation and what a failed step leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jex/storage/database.h"
#include "jex/storage/migrations.h"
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
  ~Connection() { sqlite3_close_v2(db); }
};

std::string open_error(const std::filesystem::path& p) {
  auto db = open_or_bootstrap_document(p.string());
  if (db) {
    sqlite3_close_v2(*db);
    return "ok";
  }
  return JexError::db(db.error()).text();
}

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
  for (const std::string& row : rows(db,
                                     "SELECT type || '|' || name || '|' || tbl_name FROM sqlite_master"
                                     " WHERE name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string type = row.substr(0, row.find('|'));
    const std::string rest = row.substr(type.size() + 1);
    const std::string name = rest.substr(0, rest.find('|'));
    const std::string table = rest.substr(name.size() + 1);
    std::string sig = type + " on " + table;
    if (type == "table") {
      const std::string sql = one(db, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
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
        for (const std::string& f :
             rows(db, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                          name + "') ORDER BY id, seq")) {
          sig += " fk[" + f + "]";
        }
      }
    } else if (type == "index") {
      sig += " " + one(db, "SELECT \"unique\" || '|' || partial FROM pragma_index_list('" + table +
                               "') WHERE name = '" + name + "'");
      for (const std::string& c : rows(db, "SELECT name FROM pragma_index_info('" + name + "')")) {
        sig += " " + c;
      }
    }
    out[name] = sig;
  }
  return out;
}

std::map<std::string, std::string> fresh_layout(const test::ScratchDir& dir) {
  Connection fresh{open_ok(dir / "fresh.jex")};
  return layout(fresh.db);
}

// Lines of `a` that `b` lacks or has otherwise.
std::vector<std::string> differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, sig] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out.push_back("only upgraded: " + name + " = " + sig);
    } else if (it->second != sig) {
      out.push_back("differs: " + name + "\n  upgraded: " + sig + "\n  fresh:    " + it->second);
    }
  }
  for (const auto& [name, sig] : b) {
    if (!a.contains(name)) out.push_back("only fresh: " + name + " = " + sig);
  }
  return out;
}

class EveryVersion : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(EveryVersion, UpgradesToTheCurrentLayout) {
  test::ScratchDir dir("mig-layout");
  const std::int64_t version = GetParam();
  test::build_legacy_document(dir / "old.jex", version);
  Connection db{open_ok(dir / "old.jex")};
  ASSERT_NE(db.db, nullptr);
  EXPECT_EQ(one(db.db, "PRAGMA user_version"), "4000002");
  EXPECT_EQ(one(db.db, "PRAGMA application_id"), "1246058591");
  EXPECT_EQ(one(db.db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(db.db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(rows(db.db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  EXPECT_EQ(one(db.db, "PRAGMA integrity_check"), "ok");

  std::vector<std::string> expected;
  if (version < 3000001) {
    // Nothing creates the locator table for documents that never had one; the writer does.
    expected.push_back("only fresh: external_file_locators = table on external_file_locators"
                       " without rowid [revision_id|TEXT|1|NULL|1] [locator|TEXT|1|NULL|0]"
                       " fk[external_file_revisions|revision_id|id|CASCADE]");
  }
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

INSTANTIATE_TEST_SUITE_P(Legacy, EveryVersion, ::testing::ValuesIn(test::legacy_versions()),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace jex
