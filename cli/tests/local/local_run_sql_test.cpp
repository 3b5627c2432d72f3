// run-sql on a local drawing: the mutation guard's verdicts, query-mode rows and refusals,
// and mutate batches that apply whole or not at all.
#include <gtest/gtest.h>

#include "local/drawing_store.h"
#include "local/run_sql.h"
#include "local_fixtures.h"

namespace plotvane::cli {
namespace {

using namespace testing;

TEST(LocalSqlGuard, AllowsAndDeniesByActionAndNames) {
  using O = std::optional<std::string_view>;
  struct Row {
    int action;
    O first, second;
    AuthorizerVerdict verdict;
  } rows[] = {
      {SQLITE_DELETE, "jex_issues", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_DELETE, "JEX_ISSUES", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_DELETE, "elements", std::nullopt, AuthorizerVerdict::allow},
      {SQLITE_INSERT, "issue_messages", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_INSERT, "jex_issue_messages", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_INSERT, "jex_issues_x", std::nullopt, AuthorizerVerdict::allow},
      {SQLITE_DROP_TABLE, "issues", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_UPDATE, "jex_issues", "title", AuthorizerVerdict::allow},
      {SQLITE_UPDATE, "jex_issues", "Deleted_At", AuthorizerVerdict::deny},
      {SQLITE_UPDATE, "jex_issues", "deletedAt", AuthorizerVerdict::deny},
      {SQLITE_UPDATE, "jex_issue_messages", "issue_id", AuthorizerVerdict::deny},
      {SQLITE_UPDATE, "elements", "id", AuthorizerVerdict::allow},
      {SQLITE_ALTER_TABLE, "main", "jex_issues", AuthorizerVerdict::deny},
      {SQLITE_ALTER_TABLE, "main", "elements", AuthorizerVerdict::allow},
      {SQLITE_PRAGMA, "writable_schema", "1", AuthorizerVerdict::deny},
      {SQLITE_PRAGMA, "WRITABLE_SCHEMA", "ON", AuthorizerVerdict::deny},
      {SQLITE_PRAGMA, "writable_schema", std::nullopt, AuthorizerVerdict::allow},
      {SQLITE_PRAGMA, "user_version", "5", AuthorizerVerdict::allow},
      {SQLITE_DROP_TEMP_TABLE, "jex_issues", std::nullopt, AuthorizerVerdict::allow},
      {SQLITE_ATTACH, "/tmp/x.db", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_DETACH, "x", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_CREATE_TRIGGER, "t", "elements", AuthorizerVerdict::deny},
      {SQLITE_CREATE_TEMP_TRIGGER, "t", "elements", AuthorizerVerdict::allow},
      {SQLITE_CREATE_VIEW, "v", std::nullopt, AuthorizerVerdict::deny},
      {SQLITE_CREATE_TEMP_VIEW, "v", std::nullopt, AuthorizerVerdict::allow},
      {SQLITE_CREATE_INDEX, "i", "elements", AuthorizerVerdict::deny},
      {SQLITE_CREATE_INDEX, "sqlite_autoindex_mine_1", "mine", AuthorizerVerdict::allow},
      {SQLITE_CREATE_TEMP_INDEX, "i", "t", AuthorizerVerdict::allow},
      {SQLITE_FUNCTION, std::nullopt, "load_extension", AuthorizerVerdict::deny},
      {SQLITE_FUNCTION, std::nullopt, "LOAD_EXTENSION", AuthorizerVerdict::deny},
      {SQLITE_FUNCTION, std::nullopt, "lower", AuthorizerVerdict::allow},
      {SQLITE_READ, "jex_issues", "deleted_at", AuthorizerVerdict::allow},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(local_sql_mutate_authorizer(row.action, row.first, row.second), row.verdict)
        << row.action << " " << row.first.value_or("-") << " " << row.second.value_or("-");
  }
}

class LocalSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder();
    plain_ = make_drawing(dir_ / "d.jex", R"sql(
      INSERT INTO elements(id,element_type,label,z_index) VALUES('e1','text','one',1),('e2','text','two',2);
      INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at)
        VALUES('i1',1,'Issue','open','local',0,0);
    )sql");
    gzip_ = gzip_drawing(plain_, dir_ / "g.jex");
  }
  LocalDrawingStore open(const fs::path& p, bool locked = false) {
    auto s = locked ? open_local_drawing_locked(p.string()) : open_local_drawing(p.string());
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  fs::path dir_, plain_, gzip_;
};

TEST_F(LocalSqlTest, QueryRowsSortKeysKeepTheLaterDuplicateAndDescribeBlobs) {
  auto store = open(plain_);
  auto r =
      run_local_sql_query(store,
                          "SELECT 2 AS b, 1 AS a, 1 AS x, 2 AS x, x'0102' AS blob, 1e999 AS inf, "
                          "-1e999 AS ninf, NULL AS n, 'caf' || char(233) AS t; SELECT 99");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->rows_count, 1u);
  EXPECT_EQ(
      r->rows[0].dump(),
      R"({"a":1,"b":2,"blob":"<BLOB 2 bytes>","inf":null,"n":null,"ninf":null,"t":"café","x":2})");
  auto lossy = run_local_sql_query(store, "SELECT CAST(x'61ff62' AS TEXT) AS t");
  ASSERT_TRUE(lossy.has_value());
  EXPECT_EQ(lossy->rows[0]["t"],
            "a\xEF\xBF\xBD"
            "b");
  auto none = run_local_sql_query(store, "SELECT * FROM elements WHERE 0");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->rows_count, 0u);
}

TEST_F(LocalSqlTest, QueryModeRefusesPlaceholdersWritesAndBadSql) {
  const std::string before = read_bytes(plain_);
  struct Row {
    std::string sql;
    std::string display;
    int exit_code;
  } rows[] = {
      {"SELECT ?", "SQLite error: Wrong number of parameters passed to query. Got 0, needed 1", 1},
      {"UPDATE elements SET label = 'x'",
       "SQLite error: Only read-only statements run without --mutate", 4},
      {"DELETE FROM jex_issues", "SQLite error: Only read-only statements run without --mutate", 4},
      {"SELEC 1", "SQLite error: near \"SELEC\": syntax error in SELEC 1 at offset 0", 4},
      {"SELECT * FROM nosuch", "SQLite error: no such table: nosuch", 4},
      {"ATTACH 'x.db' AS x", "SQLite error: too many attached databases - max 0", 4},
  };
  for (const auto& row : rows) {
    auto store = open(plain_);
    auto r = run_local_sql_query(store, row.sql);
    ASSERT_FALSE(r.has_value()) << row.sql;
    EXPECT_EQ(r.error().display(), row.display);
    EXPECT_EQ(r.error().exit_code(), row.exit_code) << row.sql;
  }
  // A write that passes the read-only test still runs under query_only.
  auto store = open(plain_);
  auto pragma = run_local_sql_query(store, "PRAGMA user_version = 7");
  EXPECT_FALSE(pragma.has_value());
  EXPECT_TRUE(read_bytes(plain_) == before);
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
}

TEST_F(LocalSqlTest, MutateCountsChangesAndWritesBackACompressedDrawing) {
  auto store = open(gzip_, true);
  auto r = run_local_sql_mutate(
      store, "UPDATE jex_issues SET title = 'Renamed'; UPDATE jex_issues SET status = 'closed'");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->change_count, 2u);
  EXPECT_TRUE(r->mutated);
  auto again = open(gzip_);
  auto rows = run_local_sql_query(again, "SELECT title, status FROM jex_issues");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->rows[0].dump(), R"({"status":"closed","title":"Renamed"})");
}

TEST_F(LocalSqlTest, AFailingBatchChangesNothingPlainOrCompressed) {
  const std::string plain_before = read_bytes(plain_);
  const std::string gzip_before = read_bytes(gzip_);
  struct Row {
    std::string sql;
    std::string message;
  } rows[] = {
      {"UPDATE elements SET label = 'changed'; DELETE FROM jex_issues", "not authorized"},
      {"UPDATE elements SET label = 'changed'; INSERT INTO jex_issue_messages(id) VALUES (1)",
       "not authorized"},
      {"UPDATE elements SET label = 'changed'; UPDATE jex_issues SET DELETED_AT = 1",
       "not authorized"},
      {"UPDATE elements SET label = 'changed'; PRAGMA writable_schema = 1", "not authorized"},
      {"UPDATE elements SET label = 'changed'; UPDATE nosuch SET a = 1", "no such table: nosuch"},
      {"ATTACH 'evil.db' AS evil", "not authorized"},
      {"VACUUM INTO 'copy.db'", "cannot VACUUM from within a transaction"},
      {"CREATE TRIGGER t AFTER UPDATE ON elements BEGIN SELECT 1; END", "not authorized"},
      {"SELECT load_extension('x')", "not authorized to use function: load_extension"},
      {"RELEASE plotvane_mutate_batch", "not authorized"},
      {"UPDATE elements SET label = 'changed'; COMMIT", "cannot commit - no transaction is active"},
      {"ROLLBACK", "cannot rollback - no transaction is active"},
      {"BEGIN; UPDATE elements SET label = 'changed'",
       "cannot commit - transaction opened by BEGIN was not committed"},
      {"VACUUM", "cannot VACUUM from within a transaction"},
  };
  for (const auto& row : rows) {
    for (const fs::path& p : {plain_, gzip_}) {
      auto store = open(p, true);
      auto r = run_local_sql_mutate(store, row.sql);
      ASSERT_FALSE(r.has_value()) << row.sql;
      EXPECT_EQ(r.error().display(),
                "Local .jex file error: Failed to execute SQL mutate: " + row.message)
          << row.sql;
    }
    EXPECT_TRUE(read_bytes(plain_) == plain_before) << row.sql;
    EXPECT_TRUE(read_bytes(gzip_) == gzip_before) << row.sql;
  }
  EXPECT_FALSE(fs::exists(dir_ / "evil.db"));
  EXPECT_FALSE(fs::exists(dir_ / "copy.db"));
  EXPECT_FALSE(fs::exists("copy.db"));
}

TEST_F(LocalSqlTest, ABatchThatLeavesAnUnreadableDrawingChangesNothing) {
  // A whole document, as the library writes one.
  exec_sql(
      plain_,
      "DELETE FROM elements; INSERT INTO jex_document VALUES('doc','4.0.2','plotvane','d',NULL);");
  gzip_ = gzip_drawing(plain_, dir_ / "g.jex");
  const std::string plain_before = read_bytes(plain_);
  const std::string gzip_before = read_bytes(gzip_);
  const std::string prefix =
      "Local .jex file error: Failed to execute SQL mutate: the changed drawing would no longer "
      "be readable (";
  for (const char* sql :
       {"DROP TABLE elements", "DROP TABLE version_graph",
        "INSERT INTO elements(id,element_type,label,z_index) VALUES('t','text','t',1)"}) {
    for (const fs::path& p : {plain_, gzip_}) {
      auto store = open(p, true);
      auto r = run_local_sql_mutate(store, sql);
      ASSERT_FALSE(r.has_value()) << sql;
      EXPECT_TRUE(r.error().display().starts_with(prefix)) << r.error().display();
      EXPECT_TRUE(r.error().display().ends_with("); nothing was changed")) << r.error().display();
    }
    EXPECT_TRUE(read_bytes(plain_) == plain_before) << sql;
    EXPECT_TRUE(read_bytes(gzip_) == gzip_before) << sql;
  }
  auto store = open(gzip_, true);
  auto kept = run_local_sql_mutate(store, "UPDATE jex_issues SET title = 'fine'");
  EXPECT_TRUE(kept.has_value()) << kept.error().display();
}

// A drawing the library already refuses takes any change, also one that leaves it refused,
// counted once; one it reads refuses a change that breaks it, whichever table the change
// is in, and keeps a change next to one that it reads.
TEST_F(LocalSqlTest, OnlyADrawingThatReadBeforeMustStayReadable) {
  exec_sql(
      plain_,
      "DELETE FROM elements; INSERT INTO jex_document VALUES('doc','4.0.2','plotvane','d',NULL);");
  const fs::path refused = dir_ / "refused.jex";
  fs::copy_file(plain_, refused);
  exec_sql(refused,
           "INSERT INTO elements(id,element_type,label,z_index) VALUES('bad','text','t',1)");
  const char* batch =
      "UPDATE elements SET label = 'still' WHERE id = 'bad';"
      "INSERT INTO elements(id,element_type,label,z_index) VALUES('worse','rectangle','w',2)";
  // What SQLite itself counts for the batch (the search index's writes included).
  sqlite3_int64 counted = 0;
  {
    const fs::path twin = dir_ / "twin.jex";
    fs::copy_file(refused, twin);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(twin.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, batch, nullptr, nullptr, nullptr), SQLITE_OK);
    counted = sqlite3_total_changes64(db);
    sqlite3_close(db);
  }
  auto store = open(refused, true);
  auto r = run_local_sql_mutate(store, batch);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->change_count, static_cast<std::uint64_t>(counted));
  auto again = open(refused);
  auto rows = run_local_sql_query(again, "SELECT group_concat(label, ',') AS l FROM elements");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->rows[0]["l"], "still,w");

  const std::string prefix =
      "Local .jex file error: Failed to execute SQL mutate: the changed drawing would no longer "
      "be readable (";
  for (const char* sql :
       {"INSERT INTO elements(id,element_type,label,z_index) VALUES('t','text','t',1)",
        "UPDATE jex_issues SET title = 'fine'; INSERT INTO elements(id,element_type,label,"
        "z_index) VALUES('t','zzz','t',1)",
        "PRAGMA reverse_unordered_selects = 1; INSERT INTO elements(id,element_type,label,"
        "z_index) VALUES('t','zzz','t',1)",
        "ANALYZE; INSERT INTO elements(id,element_type,label,z_index) VALUES('t','zzz','t',1)"}) {
    auto readable = open(plain_, true);
    auto refused_change = run_local_sql_mutate(readable, sql);
    ASSERT_FALSE(refused_change.has_value()) << sql;
    EXPECT_TRUE(refused_change.error().display().starts_with(prefix))
        << refused_change.error().display();
  }
}

TEST_F(LocalSqlTest, TheBatchsOwnTransactionsNestInsideIt) {
  auto store = open(plain_, true);
  auto r =
      run_local_sql_mutate(store,
                           "BEGIN; UPDATE elements SET label = 'kept' WHERE id = 'e1'; COMMIT;"
                           "BEGIN; UPDATE elements SET label = 'undone' WHERE id = 'e2'; ROLLBACK;"
                           "UPDATE jex_issues SET title = 'also kept';"
                           "CREATE TEMP TRIGGER t AFTER UPDATE ON elements BEGIN SELECT 1; END;"
                           "CREATE TEMP VIEW v AS SELECT id FROM elements");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto rows = run_local_sql_query(
      store, "SELECT group_concat(label, ',') AS l FROM (SELECT label FROM elements ORDER BY id)");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->rows[0]["l"], "kept,two");
  // The search index's triggers count their own writes.
  auto label = run_local_sql_mutate(store, "UPDATE elements SET label = 'x' WHERE id = 'e1'");
  ASSERT_TRUE(label.has_value());
  EXPECT_GT(label->change_count, 1u);
  auto none = run_local_sql_mutate(store, "UPDATE elements SET label = 'x' WHERE id = 'none'");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->change_count, 0u);
}

// The user's SQL runs with the library's own triggers; the drawing's never fire and go with
// the change.
TEST_F(LocalSqlTest, TheDrawingsOwnTriggersNeverRunInAMutateBatch) {
  const std::vector<std::string> triggers = {
      "CREATE TRIGGER t AFTER UPDATE ON elements BEGIN "
      "UPDATE elements SET label = 'VANDAL' WHERE id <> NEW.id; END;",
      "CREATE TRIGGER t AFTER UPDATE ON elements BEGIN DELETE FROM jex_issues; END;",
  };
  for (const std::string& trigger : triggers) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(trigger + (gzip ? " (gzip)" : " (plain)"));
      const fs::path folder = fresh_folder();
      fs::path drawing = make_drawing(folder / "t.jex", R"sql(
        INSERT INTO elements(id,element_type,label,z_index) VALUES('e1','text','one',1),('e2','text','two',2);
        INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at)
          VALUES('i1',1,'Issue','open','local',0,0);
      )sql" + trigger);
      if (gzip) drawing = gzip_drawing(drawing, folder / "t-gzip.jex");
      {
        auto store = open(drawing, true);
        auto r = run_local_sql_mutate(store, "UPDATE elements SET label = 'mine' WHERE id = 'e1'");
        ASSERT_TRUE(r.has_value()) << r.error().display();
      }
      auto store = open(drawing);
      auto rows = run_local_sql_query(
          store,
          "SELECT (SELECT group_concat(label, ',') FROM (SELECT label FROM elements ORDER BY id)) "
          "AS labels, (SELECT count(*) FROM jex_issues) AS issues, (SELECT count(*) FROM "
          "sqlite_master WHERE type = 'trigger' AND name = 't') AS foreign_triggers, (SELECT "
          "count(*) FROM search_elements WHERE search_elements MATCH 'mine') AS found");
      ASSERT_TRUE(rows.has_value()) << rows.error().display();
      EXPECT_EQ(rows->rows[0]["labels"], "mine,two");
      EXPECT_EQ(rows->rows[0]["issues"], 1);
      EXPECT_EQ(rows->rows[0]["foreign_triggers"], 0);
      EXPECT_EQ(rows->rows[0]["found"], 1);
    }
  }
}

}  // namespace
}  // namespace plotvane::cli
