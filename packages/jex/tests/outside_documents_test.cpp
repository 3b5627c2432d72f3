// Documents from outside and from other processes: a plain document another process commits
// to while it is read, documents that carry SQL of their own, gzip members far larger than
// their database, outputs that are links, FIFOs or devices, and the files that killed
// processes leave behind.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "files/atomic_output.h"
#include "jex/document.h"
#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "storage/sessions/session_files.h"
#include "support/legacy_documents.h"
#include "support/one_file_document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::exec;
using test::one;

// Lets a longer run be asked for from outside: "1000" gives 1000 rounds. An unset variable, text
// that is no number, zero and negative values give the fallback, so a loop cannot be turned off by
// mistake.
int rounds_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A current document with one jex_document row.
void make_document(const fs::path& path, const std::string& id = "doc-1") {
  auto db = open_or_bootstrap_document(path.string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  // The id is pasted into the statement, so it must not contain a single quote.
  exec(*db, "INSERT INTO jex_document VALUES ('" + id + "', '1', 'test', 'drawing', NULL)");
  // Closing the last connection also moves a write-ahead log into the file, so tests that read the
  // file's bytes afterwards see the row just inserted.
  sqlite3_close_v2(*db);
}

// A process id that no live process has: a child that has exited and been reaped.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // The wait matters: until the child is reaped, its number still belongs to a zombie process, and
  // a test for a live process would find it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

struct timespec mtime_of(const fs::path& p) {
  // The struct is zeroed first, so a path that cannot be examined gives time 0 instead of stray
  // memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

// Documents go into dir_, while tmp_ gives the test a temporary folder of its own. Several tests
// compare the complete listing of that folder, so documents must not be created there.
class Outside : public ::testing::Test {
 protected:
  test::ScratchDir dir_{"outside"};
  test::PrivateTmpdir tmp_;
};

// ---- copy under lock ------------------------------------------------------------------

// A writer process commits, in a loop, one transaction that sets the document's version and
// a dictionary entry to the same number and rewrites a few pages of filler, with frequent
// checkpoints; every read of the document must see both equal.
TEST_F(Outside, ReadsOfAPlainDocumentUnderACommittingWriterNeverMixTwoCommits) {
  const fs::path doc = dir_ / "live.jex";
  make_document(doc);
  {
    sqlite3* raw = test::open_raw(doc);
    // Version and entry n both start at 0, so a read that comes before the writer's first commit
    // also finds them equal.
    exec(raw,
         "INSERT INTO document_dictionary VALUES ('n', '0');"
         "INSERT INTO document_dictionary VALUES ('filler', '');"
         "UPDATE jex_document SET version = '0'");
    sqlite3_close(raw);
  }
  // The raw connection is closed before the fork, because an SQLite connection must not be carried
  // into a child process.
  pid_t writer = ::fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    // The child leaves through _exit, so it runs neither the test framework's ending nor the
    // destructors of the fixture it inherited.
    if (sqlite3_open(doc.c_str(), &db) != SQLITE_OK) ::_exit(2);
    sqlite3_busy_timeout(db, 5000);
    // A checkpoint after about four pages of log makes the writer change the main file again and
    // again while the parent copies it. With SQLite's default of 1000 pages this would happen far
    // less often.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 4", nullptr, nullptr, nullptr);
    for (long n = 1;; ++n) {
      // The filler varies from 4000 to 22000 bytes, so commits touch a changing number of pages.
      // For n = 1 it is 7000 times the letter b.
      const std::string filler(static_cast<std::size_t>(4000 + (n % 7) * 3000), 'a' + n % 26);
      const std::string sql = "BEGIN IMMEDIATE; UPDATE jex_document SET version = '" +
                              std::to_string(n) + "'; UPDATE document_dictionary SET value = '" +
                              filler +
                              "' WHERE key = 'filler'; UPDATE document_dictionary SET value = '" +
                              std::to_string(n) + "' WHERE key = 'n'; COMMIT;";
      // sqlite3_exec stops at the first statement that fails. If BEGIN IMMEDIATE cannot get the
      // lock within five seconds, the updates behind it do not run one by one outside a
      // transaction; the round is lost and the next number is tried.
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
  }
  const int reads = rounds_from_env("JEX_TORN_READS", 250);
  int mixed = 0, failed = 0;
  std::string first_failure;
  for (int i = 0; i < reads; ++i) {
    // A failed open is counted and the loop goes on. The first error text is kept for the report
    // at the end.
    auto session = open_for_read(doc);
    if (!session) {
      if (first_failure.empty()) first_failure = session.error().text();
      ++failed;
      continue;
    }
    // The two values are read by separate statements, so they agree only if the session sees one
    // fixed state and not the live document between them.
    const std::string version = one(session->connection(), "SELECT version FROM jex_document");
    const std::string n =
        one(session->connection(), "SELECT value FROM document_dictionary WHERE key = 'n'");
    if (version != n) ++mixed;
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // The writer may have been killed inside a transaction. Opening the document again discards that
  // unfinished part and shows the last commit.
  sqlite3* check = test::open_raw(doc);
  const std::string last = one(check, "SELECT version FROM jex_document");
  sqlite3_close(check);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0) << first_failure;
  // Without this check the test would also pass with a writer that did nothing, since version and
  // n would both stay at 0.
  EXPECT_GT(std::stol(last), 10) << "the writer hardly committed";
}

TEST_F(Outside, BackupCopyKeepsTheWorkingFilePrivate) {
  const fs::path doc = dir_ / "plain.jex";
  make_document(doc);
  ::chmod(doc.c_str(), 0644);
  auto session = open_for_read(doc);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  struct stat st {};
  // The source is readable by everyone at 0644, and the working copy must not take over that mode:
  // its content has to stay with the user who runs the library.
  ASSERT_EQ(::stat(session->database_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(one(session->connection(), "SELECT id FROM jex_document"), "doc-1");
}

// ---- hostile SQL ----------------------------------------------------------------------

struct Hostile {
  const char* name;
  std::string sql;     // run on a current document
  std::string result;  // "ok" or the error text
};

TEST_F(Outside, ObjectsStandingInForTheLibrarysTablesFailAndTheDocumentsSqlNeverRuns) {
  // The replacement views offer columns with the expected names, so the kind of object has to give
  // them away and not a failing query. The recursive view has no end and would not return if it
  // were read. The last case shows that a view under a name of its own is no reason to refuse.
  const std::vector<Hostile> cases = {
      {"view in place of jex_document",
       "DROP TABLE jex_document; CREATE VIEW jex_document AS SELECT 'x' AS id, '1' AS version,"
       " (SELECT group_concat(name) FROM sqlite_schema) AS source, 'drawing' AS data_type,"
       " NULL AS thumbnail",
       "db: bootstrap error: current schema is missing required table jex_document"},
      {"view in place of elements",
       "DROP TABLE elements; CREATE VIEW elements AS SELECT * FROM layers",
       "db: bootstrap error: current schema is missing required table elements"},
      {"recursive view in place of a version table",
       "PRAGMA foreign_keys = OFF; DROP TABLE delta_changeset_chunks;"
       " CREATE VIEW delta_changeset_chunks AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL"
       " SELECT n + 1 FROM r) SELECT n AS delta_id, n AS chunk_index, n AS data FROM r",
       "db: bootstrap error: current schema is missing required table delta_changeset_chunks"},
      {"foreign virtual table in place of a search table",
       "DROP TABLE search_blocks; CREATE VIRTUAL TABLE search_blocks USING rtree(id, a, b)",
       "db: bootstrap error: current schema is missing required table search_blocks"},
      {"unrelated view of the user's own", "CREATE VIEW my_report AS SELECT * FROM elements", "ok"},
  };
  // The open remembers the last schema that passed its checks: each case is read right after
  // a clean document.
  const fs::path clean = dir_ / "clean.jex";
  make_document(clean);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path doc = dir_ / (std::string(c.name) + ".jex");
    make_document(doc);
    sqlite3* raw = test::open_raw(doc);
    exec(raw, c.sql);
    sqlite3_close(raw);
    // Bytes and modification time are taken before the read, because neither a refusal nor a
    // success may change the user's file.
    const Bytes before = test::read_bytes(doc);
    const auto mtime = mtime_of(doc);
    // This read puts a good schema into the memory described above; the next document must still
    // be checked on its own.
    ASSERT_TRUE(read_document_file(clean).has_value());
    const auto started = std::chrono::steady_clock::now();
    auto read = read_document_file(doc);
    // A check that ran the endless view would exceed this limit or not return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(read ? std::string("ok") : read.error().text(), c.result);
    EXPECT_EQ(test::read_bytes(doc), before);
    EXPECT_EQ(mtime_of(doc).tv_nsec, mtime.tv_nsec);
    EXPECT_EQ(mtime_of(doc).tv_sec, mtime.tv_sec);
  }
}

TEST_F(Outside, TriggersOfTheDocumentDoNotFireOnTheChainRepair) {
  const fs::path doc = dir_ / "repair.jex";
  // Leaves document_dictionary empty, which is why a count of 0 at the end can show that the
  // trigger did not fire.
  make_document(doc);
  sqlite3* raw = test::open_raw(doc);
  // Two checkpoints of a chain without its row: opening the document inserts the row.
  exec(raw,
       "CREATE TRIGGER marker AFTER INSERT ON version_chains BEGIN"
       " INSERT INTO document_dictionary VALUES ('marker', 'fired'); END;"
       "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
       " VALUES ('k0', 'c1', 0, 3, 0), ('k4', 'c1', 4, 3, 0);");
  sqlite3_close(raw);
  auto session = open_for_read(doc);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  // The inserted row proves that the repair took place. Without it, the empty dictionary below
  // would say nothing about the trigger.
  EXPECT_EQ(one(session->connection(), "SELECT count(*) FROM version_chains WHERE id = 'c1'"), "1");
  EXPECT_EQ(one(session->connection(), "SELECT count(*) FROM document_dictionary"), "0");
}

// An expensive expression (a 40 MB string per evaluated row) carried by the document where
// the chain repair's writes would evaluate it: its indexes and views are dropped from the
// copy first, and a table of the library's with an expression of its own is refused.
TEST_F(Outside, TheDocumentsExpressionsNeverRunOnTheChainRepair) {
  // hex() doubles the 20 million zero bytes to 40 million characters. The resulting length is
  // above 0, so the CHECK and the partial index built from it hold for a row and do not fail by
  // themselves.
  constexpr std::string_view kCostly = "length(hex(zeroblob(20000000)))";
  // Rewrites the stored CREATE TABLE text directly. The search text must match the library's
  // schema to the letter, including the two spaces in "root_checkpoint_id  TEXT". If that schema
  // is reformatted, nothing is replaced and the refusal cases fail because the document opens.
  const auto in_schema = [&](std::string_view from, std::string to) {
    return fmt::format(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '{}', '{}')"
        " WHERE name = 'version_chains'; PRAGMA writable_schema = OFF;",
        from, to);
  };
  struct Case {
    const char* name;
    std::string sql;
    std::string outcome;
  };
  const std::string refused =
      "db: bootstrap error: table version_chains has an expression the library does not define";
  // Indexes and views are separate objects that can be dropped from the copy, so those cases open.
  // CHECK, DEFAULT and generated columns are part of the table definition itself, so those cases
  // are refused.
  const std::vector<Case> cases = {
      {"expression index", fmt::format("CREATE INDEX costly ON version_chains({})", kCostly), "ok"},
      {"partial index",
       fmt::format("CREATE INDEX costly ON version_chains(id) WHERE {} > 0", kCostly), "ok"},
      {"index on another table the repair writes",
       fmt::format("CREATE INDEX costly ON checkpoints({})", kCostly), "ok"},
      {"view", "CREATE VIEW costly AS SELECT * FROM version_chains", "ok"},
      {"CHECK expression",
       in_schema("CHECK (schema_version >= 1)", fmt::format("CHECK ({} > 0)", kCostly)), refused},
      {"DEFAULT expression",
       in_schema("root_checkpoint_id  TEXT",
                 fmt::format("root_checkpoint_id TEXT DEFAULT ({})", kCostly)),
       refused},
      {"generated column",
       in_schema("root_checkpoint_id  TEXT,",
                 fmt::format("root_checkpoint_id TEXT, costly AS ({}),", kCostly)),
       refused},
  };
  // The open remembers the last schema that passed its checks with nothing to drop: each
  // case is opened right after a clean document, and twice.
  const fs::path clean = dir_ / "clean.jex";
  make_document(clean);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path doc = dir_ / "costly.jex";
    // The cases share one file name, so the previous document has to go before a new one is made.
    fs::remove(doc);
    make_document(doc);
    sqlite3* raw = test::open_raw(doc);
    // Two checkpoints of a chain without its row: opening the document inserts the row.
    exec(raw,
         "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
         " VALUES ('k0', 'c1', 0, 3, 0), ('k4', 'c1', 4, 3, 0);");
    exec(raw, c.sql);
    sqlite3_close(raw);
    const Bytes before = test::read_bytes(doc);
    ASSERT_TRUE(open_for_read(clean).has_value());
    // The second round would reveal a verdict wrongly remembered from the first: a changed schema
    // must not count as already checked.
    for (int round = 0; round < 2; ++round) {
      auto session = open_for_read(doc);
      EXPECT_EQ(session ? std::string("ok") : session.error().text(), c.outcome);
      if (session) {
        sqlite3* db = session->connection();
        // The repair wrote its row, so the places where the expression could have run were really
        // passed, and the object is missing from the session's copy.
        EXPECT_EQ(one(db, "SELECT count(*) FROM version_chains WHERE id = 'c1'"), "1");
        EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'costly'"), "0");
      }
    }
    // Dropping and repairing happen in the copy; the document on disk still has its index or view.
    EXPECT_EQ(test::read_bytes(doc), before);
  }
}

// The door gives the verdict of the library's own open on a table's own expression: refused,
// or opened with every statement bounded; nothing of it runs on the way in.
TEST_F(Outside, TheDoorRefusesOrBoundsATablesOwnExpression) {
  const fs::path clean = dir_ / "clean.jex";
  make_document(clean);
  const fs::path costly = dir_ / "costly.jex";
  make_document(costly);
  sqlite3* raw = test::open_raw(costly);
  // The default would build 800 million characters, which SQLite's usual limit of one thousand
  // million allows. As above, the replaced text must match the stored schema exactly, spaces
  // included.
  exec(raw,
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql,"
       " 'description    TEXT,', 'description TEXT DEFAULT (length(hex(zeroblob(400000000)))),')"
       " WHERE name = 'jex_charter'; PRAGMA writable_schema = OFF;");
  sqlite3_close(raw);
  const std::string refused =
      "db: bootstrap error: table jex_charter has an expression the library does not define";
  using enum WorkingCopyOptions::TableExpressions;
  struct Row {
    // A reference, so the two paths declared above must outlive the table of rows.
    const fs::path& doc;
    WorkingCopyOptions::TableExpressions check;
    std::string outcome;  // "bounded", "open" or the refusal
  } rows[] = {
      {costly, AsStored, "open"}, {costly, Refuse, refused}, {costly, Bound, "bounded"},
      {clean, Refuse, "open"},    {clean, Bound, "open"},
  };
  // The same document gets three verdicts depending on the option: AsStored opens it without
  // limits, Refuse rejects it and Bound opens it with limits. A clean document has nothing to
  // bound, so it opens without limits even under Bound.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.doc.filename().string() + " " + std::to_string(static_cast<int>(row.check)));
    const Bytes before = test::read_bytes(row.doc);
    WorkingCopyOptions options;
    options.table_expressions = row.check;
    auto copy = open_working_copy(row.doc, options);
    // An outcome that is neither of the two words is the text of the expected refusal.
    if (row.outcome != "open" && row.outcome != "bounded") {
      ASSERT_FALSE(copy.has_value());
      // The step tells the caller that the document was turned down, as opposed to some other
      // failure on the way to opening it.
      EXPECT_TRUE(copy.error().is(OpenStep::Refused));
      EXPECT_EQ(copy.error().text(), row.outcome);
      EXPECT_EQ(test::read_bytes(row.doc), before);
      continue;
    }
    ASSERT_TRUE(copy.has_value()) << copy.error().text();
    EXPECT_EQ(copy->bounded(), row.outcome == "bounded");
    if (!copy->bounded()) continue;
    // A new limit of -1 makes sqlite3_limit return the current value without changing it.
    EXPECT_EQ(sqlite3_limit(copy->connection(), SQLITE_LIMIT_LENGTH, -1), kBoundedLengthLimit);
    // The expression fails at the length limit, and a statement past the budget stops.
    EXPECT_NE(sqlite3_exec(copy->connection(), "INSERT INTO jex_charter (id) VALUES (1)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The insert names only id, so the column takes its default and the expression is evaluated.
    // The message tells this failure apart from a constraint or a read-only connection.
    EXPECT_STREQ(sqlite3_errmsg(copy->connection()), "string or blob too big");
    // This recursion has no end condition, so it can come back only because the work budget
    // interrupts it.
    EXPECT_EQ(sqlite3_exec(copy->connection(),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
                           " SELECT count(*) FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_INTERRUPT);
  }
}

// The old document gets triggers that would write to marker on each change to its ordinary tables.
// An upgrade rewrites many of these tables, so a single surviving trigger would soon leave a row.
TEST_F(Outside, TriggersOfTheDocumentAreDroppedBeforeAnUpgradeAndTheSearchIndexStaysRight) {
  const fs::path doc = dir_ / "old.jex";
  test::build_legacy_document(doc, 3000000);
  sqlite3* raw = test::open_raw(doc);
  exec(raw, "CREATE TABLE marker(what TEXT)");
  // The list leaves out marker itself, whose trigger would feed itself, and virtual and internal
  // sqlite_ tables, on which SQLite does not allow triggers. The names are collected before the
  // first trigger is created.
  for (const std::string& table :
       test::rows(raw,
                  "SELECT name FROM sqlite_schema WHERE type = 'table' AND name != 'marker'"
                  " AND sql NOT LIKE 'CREATE VIRTUAL%' AND name NOT LIKE 'sqlite_%'")) {
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      exec(raw, std::string("CREATE TRIGGER \"m_") + event + "_" + table + "\" AFTER " + event +
                    " ON \"" + table + "\" BEGIN INSERT INTO marker VALUES ('" + table + "'); END");
    }
  }
  sqlite3_close(raw);
  auto session = open_for_read(doc);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  sqlite3* db = session->connection();
  EXPECT_EQ(one(db, "SELECT count(*) FROM marker"), "0");
  // In LIKE an underscore matches any character, so it is escaped here. The count then covers the
  // names made above and leaves out other triggers that merely begin with m.
  EXPECT_EQ(one(db,
                "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name LIKE 'm\\_%'"
                " ESCAPE '\\'"),
            "0");
  // The library's search index must still be filled correctly although the document's triggers
  // were removed: the word is found once, neither missing nor doubled.
  EXPECT_EQ(one(db, "SELECT count(*) FROM search_elements WHERE search_elements MATCH 'pump'"),
            "1");
}

TEST_F(Outside, AStatementBeyondTheWorkBudgetIsInterruptedWithAClearError) {
  sqlite3* db = test::open_raw(dir_ / "budget.sqlite");
  exec(db, "CREATE TABLE t(x)");
  // The budget is attached to the connection by arm and stays in force until disarm, so the object
  // has to live at least that long.
  ReadBudget budget;
  budget.arm(db);
  const auto started = std::chrono::steady_clock::now();
  const int rc = sqlite3_exec(db,
                              "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                              " SELECT count(*) FROM r",
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, SQLITE_INTERRUPT);
  // About half a second here; the bound is generous for sanitizer builds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(budget.exceeded());
  // SQLite reports just "interrupted". explain replaces that by the real cause once the budget has
  // been exceeded.
  EXPECT_EQ(budget.explain(JexError::sqlite(SQLITE_INTERRUPT, "interrupted")).text(),
            "invalid data: document needs more work to read than its size allows");
  // After disarm the same kind of query must run to its end, here with a limit of ten rows.
  ReadBudget::disarm(db);
  EXPECT_EQ(one(db,
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r"
                " WHERE n < 10) SELECT count(*) FROM r"),
            "10");
  sqlite3_close(db);
  // A larger document is granted more work, so that its size alone does not make it fail.
  EXPECT_GT(ReadBudget::budget_for_pages(1000), ReadBudget::budget_for_pages(10));
}

// ---- bounds ---------------------------------------------------------------------------

TEST_F(Outside, GzipExpansionStopsAtTheSizeTheDatabaseHeaderDeclares) {
  const fs::path plain = dir_ / "plain.jex";
  make_document(plain);
  {
    sqlite3* raw = test::open_raw(plain);
    exec(raw, "PRAGMA journal_mode = DELETE");
    sqlite3_close(raw);
  }
  const Bytes db = test::read_bytes(plain);
  Bytes padded = db;
  // 24u << 20 is 25165824 bytes. Zeros compress to very little, so the compressed input stays
  // small while its expansion is far larger than the database.
  padded.resize(db.size() + (24u << 20), 0);  // 24 MiB of zeros after the database
  Bytes legacy = padded;
  // SQLite relies on the page count in the header only while these two numbers agree. Changing one
  // bit of the first byte breaks that, so no declared size is left to stop at.
  legacy[92] ^= 0x01;  // version-valid-for no longer equals the change counter
  Bytes bad_crc = test::gzip_bytes(padded);
  // A gzip member ends with four bytes of checksum and four bytes of length. The sixth byte from
  // the end is therefore part of the checksum.
  bad_crc[bad_crc.size() - 6] ^= 0xFF;

  struct Case {
    const char* name;
    Bytes input;
    std::string outcome;
    std::uintmax_t working_size;
    Bytes expanded;  // what a working copy for a change holds
  };
  // The first three inputs must shrink to the size of the database, whatever follows it. The last
  // one has no valid size to go by, so the whole expansion with its 24 MiB of zeros is kept.
  const std::vector<Case> cases = {
      {"gzip", test::gzip_bytes(padded), "ok", db.size(), db},
      {"raw deflate", test::raw_deflate_bytes(padded), "ok", db.size(), db},
      // Decoding stops at the declared size: the checksum after it is never read.
      {"gzip with a bad checksum after the database", bad_crc, "ok", db.size(), db},
      {"legacy header without a valid size", test::gzip_bytes(legacy), "ok", padded.size(), legacy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir_ / "padded.jex";
    test::write_bytes(in, c.input);
    auto session = open_for_read(in);
    EXPECT_EQ(session ? std::string("ok") : session.error().text(), c.outcome);
    if (session) {
      // The size on disk shows where decoding stopped; a query alone would succeed with or without
      // the trailing zeros.
      EXPECT_EQ(fs::file_size(session->database_path()), c.working_size);
      EXPECT_EQ(one(session->connection(), "SELECT id FROM jex_document"), "doc-1");
    }
    // A working copy decoded whole from memory and one decoded as the file is read expand
    // to the same database.
    for (const bool streaming : {false, true}) {
      SCOPED_TRACE(streaming ? "streaming" : "at once");
      WorkingCopyOptions change;
      // Both ways of decoding have their own place to stop, so both are compared byte by byte with
      // the same expected content.
      change.streaming_expansion = streaming;
      auto copy = open_working_copy(in, change);
      EXPECT_EQ(copy ? std::string("ok") : copy.error().text(), c.outcome);
      if (copy) {
        EXPECT_TRUE(test::read_bytes(copy->database_path()) == c.expanded);
      }
    }
  }
}

// ---- outputs --------------------------------------------------------------------------

std::string mode_of(const fs::path& p) {
  struct stat st {};
  // lstat looks at the entry itself. With stat, a link would be reported as the file it points to.
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "chr";
  char text[8];
  // Three octal digits and the closing zero fit easily: 0600 becomes "600".
  std::snprintf(text, sizeof text, "%03o", st.st_mode & 0777);
  return text;
}

// Returns the error text when reading fails, so a failed comparison in a test shows the reason and
// not just a missing value.
std::string source_of(const fs::path& p) {
  auto read = read_document_file(p);
  return read ? read->source : read.error().text();
}

TEST_F(Outside, ExportsFollowLinksKeepModesAndTakeLongNames) {
  const fs::path target = dir_ / "target.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("first"), target).has_value());
  ::chmod(target.c_str(), 0600);
  const fs::path link = dir_ / "link.jex";
  // The link's target is relative, so it has to be resolved against the folder of the link and not
  // the current directory.
  fs::create_symlink("target.jex", link);
  ASSERT_TRUE(write_document_file(test::one_file_document("through link"), link).has_value());
  // An export that simply renamed its new file over the given path would turn the link into a
  // regular file and leave the target with its old content.
  EXPECT_EQ(mode_of(link), "link");
  EXPECT_EQ(mode_of(target), "600");
  EXPECT_EQ(source_of(target), "through link");

  const fs::path dangling = dir_ / "dangling.jex";
  // This link points to a name that does not exist yet. The export must create that file and keep
  // the link.
  fs::create_symlink("made-by-link.jex", dangling);
  ASSERT_TRUE(write_document_file(test::one_file_document("dangling"), dangling).has_value());
  EXPECT_EQ(mode_of(dangling), "link");
  EXPECT_EQ(source_of(dir_ / "made-by-link.jex"), "dangling");

  // The name has 246 + 4 = 250 characters, and common file systems allow 255 bytes. A temporary
  // name made by appending more than five characters to it could not be created.
  const fs::path long_name = dir_ / (std::string(246, 'n') + ".jex");
  auto written = write_document_file(test::one_file_document("long"), long_name);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(source_of(long_name), "long");
  // Writes the payload of revision r1 over the document just exported, so the replacing of an
  // existing file with a long name is covered too.
  auto streamed =
      stream_payload_to_path(target, PayloadKind::ExternalFileRevision, "r1", long_name);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().text();
  EXPECT_EQ(test::read_bytes(long_name), test::to_bytes("hello"));

  // Looks for leftovers of the writes above, which would show up under names ending in .tmp.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

TEST_F(Outside, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  const fs::path doc = dir_ / "doc.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("outside test"), doc).has_value());
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "export" : "stream");
    Bytes received;
    // Opening a FIFO blocks until the other end is open as well, so the reader needs a thread of
    // its own while this one writes.
    std::thread reader([&] { received = test::read_bytes(fifo); });
    Result<void> outcome;
    if (round == 0) {
      outcome = write_document_file(test::one_file_document("to fifo"), fifo);
    } else {
      auto n = stream_payload_to_path(doc, PayloadKind::ExternalFileRevision, "r1", fifo);
      if (!n) outcome = std::unexpected(n.error());
    }
    // Must come before the ASSERT and the use of received: the thread writes to that variable, and
    // leaving the scope with an unjoined thread ends the program.
    reader.join();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    // Replacing the path by a finished temporary file would have put a regular file where the FIFO
    // was.
    EXPECT_EQ(mode_of(fifo), "fifo");
    if (round == 0) {
      ASSERT_GT(received.size(), 10u);
      // An SQLite file consists of whole pages, whose size is a power of two from 512 up, so a
      // complete database divides evenly by 512.
      EXPECT_EQ(test::gunzip_bytes(received).size() % 512, 0u);
    } else {
      EXPECT_EQ(received, test::to_bytes("hello"));
    }
  }
  // Creating a device node takes root rights, so this part is left out for other users.
  if (::geteuid() == 0) {
    // A private node with the numbers of the null device, made in the test's own folder.
    const fs::path device = dir_ / "null-device";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    ASSERT_TRUE(write_document_file(test::one_file_document("outside test"), device).has_value());
    ASSERT_TRUE(
        stream_payload_to_path(doc, PayloadKind::ExternalFileRevision, "r1", device).has_value());
    EXPECT_EQ(mode_of(device), "chr");
  }
}

TEST_F(Outside, StreamingADocumentOntoItselfIsRefusedBeforeAnythingIsWritten) {
  const fs::path doc = dir_ / "doc.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("outside test"), doc).has_value());
  const fs::path link = dir_ / "same.jex";
  // A second name for the same file: comparing the two paths as text would miss it, so the check
  // has to recognise the file itself.
  fs::create_symlink("doc.jex", link);
  const Bytes before = test::read_bytes(doc);
  for (const fs::path& out : {doc, link}) {
    auto n = stream_payload_to_path(doc, PayloadKind::ExternalFileRevision, "r1", out);
    ASSERT_FALSE(n.has_value());
    // 22 is EINVAL on Linux. The error must also be filed under the output and not the input, as
    // the next line checks.
    EXPECT_EQ(n.error().text(), "output is the input document (os error 22)");
    EXPECT_EQ(n.error().kind(), JexError::Kind::OutputFile);
  }
  // Had the output been opened for writing before the check, the document would already be cut to
  // nothing.
  EXPECT_EQ(test::read_bytes(doc), before);
}

// ---- sweep of dead processes' files -----------------------------------------------------

TEST_F(Outside, ANewSessionRemovesTheWorkingFilesOfDeadProcessesOnly) {
  const fs::path folder = tmp_.dir().path();
  const pid_t gone = dead_pid();
  pid_t alive = ::fork();
  // This child just waits, so its number belongs to a live process during the sweep and its files
  // have to be kept.
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  // Builds names of the form prefix-pid-number-number.sqlite, for example
  // jex-import-4711-123456789-0.sqlite-wal for process 4711.
  auto name = [](const char* prefix, long pid, const char* suffix = "") {
    return std::string(prefix) + "-" + std::to_string(pid) + "-123456789-0.sqlite" + suffix;
  };
  // Covers the three prefixes as well as side files whose main file is not there, because a killed
  // process can leave either behind.
  const std::vector<std::string> dead_files = {
      name("jex-import", gone), name("jex-import", gone, "-wal"),
      name("jex-export", gone, "-journal"), name("jex-working", gone)};
  // Each of these fails one condition for removal: the first two belong to the live child, the
  // third has x where a number is expected, and the last has another prefix.
  std::vector<std::string> kept = {name("jex-import", alive), name("jex-export", alive, "-shm"),
                                   "jex-import-" + std::to_string(gone) + "-x-0.sqlite",
                                   "unrelated-" + std::to_string(gone) + ".sqlite"};
  for (const auto& f : dead_files) test::write_bytes(folder / f, test::to_bytes("x"));
  for (const auto& f : kept) test::write_bytes(folder / f, test::to_bytes("x"));
  // Giving a file to another user takes root rights, so this case runs only then.
  if (::geteuid() == 0) {
    // Another user's file is never touched, whatever its name says.
    const std::string foreign = name("jex-working", gone, "-shm");
    test::write_bytes(folder / foreign, test::to_bytes("x"));
    ASSERT_EQ(::chown((folder / foreign).c_str(), 65534, 65534), 0);
    kept.push_back(foreign);
  }

  {
    // The document is made in dir_ so that it does not appear in the listing. The session ends
    // with this block and takes its own working file along before the folder is compared.
    auto session = open_for_read([&] {
      const fs::path doc = dir_ / "doc.jex";
      make_document(doc);
      return doc;
    }());
    ASSERT_TRUE(session.has_value()) << session.error().text();
  }
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  std::set<std::string> expected(kept.begin(), kept.end());
  // Compares the complete listing: a dead process's file that stayed and a kept file that was
  // removed would both show here.
  EXPECT_EQ(tmp_.dir().entries(), expected);
  for (const auto& f : kept) fs::remove(folder / f);
}

// A child exports again and again and is killed at many moments: the target is always the old
// or a new document, and the next export and session in this process leave none of the
// child's files behind.
TEST_F(Outside, KilledExportsLeaveTheTargetWholeAndTheirLitterIsSweptNextTime) {
  const fs::path target = dir_ / "target.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("old"), target).has_value());
  const int kills = rounds_from_env("JEX_KILL_ROUNDS", 24);
  // The fixed seed repeats the same delays from run to run, though the moment a kill hits still
  // depends on the machine.
  std::mt19937 random(12345);
  for (int round = 0; round < kills; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      // The loop has no end, so the child does not return into the test framework; it is stopped
      // from outside.
      for (int i = 0;; ++i) (void)write_document_file(test::one_file_document("new"), target);
    }
    // Waits between 500 and 40499 microseconds, so that kills fall before, during and between
    // exports.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 40000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its number counts as dead. "old" remains possible until
    // a first export has been completed.
    const std::string source = source_of(target);
    EXPECT_TRUE(source == "old" || source == "new") << "round " << round << ": " << source;
  }
  ASSERT_TRUE(write_document_file(test::one_file_document("last"), target).has_value());
  EXPECT_EQ(source_of(target), "last");
  // The last export and the read after it must have cleared both places: working files in the
  // temporary folder and unfinished outputs beside the target.
  EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"target.jex"});
}

// ---- reads without a working file ---------------------------------------------------------

TEST_F(Outside, SmallGzipDocumentsAreOpenedInMemoryAndOtherShapesThroughTheWorkingFile) {
  const fs::path gz = dir_ / "small.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("in memory"), gz).has_value());
  Bytes trailing = test::read_bytes(gz);
  // Four bytes after the gzip member make the file something other than one plain member. It still
  // has to open with the same content, but by way of the working file.
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  const fs::path odd = dir_ / "trailing.jex";
  test::write_bytes(odd, trailing);
  for (const auto& [path, in_memory] : {std::pair{gz, true}, std::pair{odd, false}}) {
    SCOPED_TRACE(path.filename().string());
    WorkingCopyOptions read;
    read.purpose = WorkingCopyOptions::Purpose::Read;
    // 64u << 20 is 67108864 bytes, far above what this small document expands to, so size is not
    // what sends the second file to disk.
    read.memory_limit = 64u << 20;
    auto session = open_working_copy(path, read);
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(session->in_memory(), in_memory);
    // The listing confirms from outside what in_memory() claims: the temporary folder is empty for
    // the one document and holds a working file for the other.
    EXPECT_EQ(tmp_.dir().entries().empty(), in_memory);
    EXPECT_EQ(one(session->connection(), "SELECT source FROM jex_document"), "in memory");
    EXPECT_NE(
        sqlite3_exec(session->connection(), "DELETE FROM jex_document", nullptr, nullptr, nullptr),
        SQLITE_OK)
        << "the door's read copy is query-only";
  }
  EXPECT_EQ(source_of(gz), "in memory");
  EXPECT_EQ(source_of(odd), "in memory");
}

// Records whether the temporary folder held a working file when the first bytes arrived.
class WatchingWriter final : public ByteWriter {
 public:
  // Keeps a reference to the folder, so the folder must outlive the writer.
  explicit WatchingWriter(const test::ScratchDir& tmp) : tmp_(tmp) {}
  stream::IoResult write_all(std::span<const std::uint8_t> bytes) override {
    // The folder is examined at the first write only. Once streaming has ended, a working file
    // would already be gone and the count would be 0 in each case.
    if (!seen_) working_files_ = tmp_.entries().size();
    seen_ = true;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::size_t working_files_ = 0;
  Bytes bytes_;

 private:
  const test::ScratchDir& tmp_;
  bool seen_ = false;
};

TEST_F(Outside, PlainDocumentsStreamFromWhereTheyLieUnlessOpeningWouldWrite) {
  const fs::path gz = dir_ / "doc.jex";
  ASSERT_TRUE(write_document_file(test::one_file_document("outside test"), gz).has_value());
  const fs::path plain = dir_ / "plain.jex";
  test::write_bytes(plain, test::gunzip_bytes(test::read_bytes(gz)));
  const fs::path repair = dir_ / "repair.jex";
  test::write_bytes(repair, test::gunzip_bytes(test::read_bytes(gz)));
  {
    sqlite3* raw = test::open_raw(repair);
    // A checkpoint without its chain row: opening this document inserts that row, and since the
    // user's file must stay unchanged, this has to happen in a copy.
    exec(raw,
         "INSERT INTO checkpoints (id, chain_id, version_number, schema_version, timestamp)"
         " VALUES ('k0', 'c1', 0, 3, 0)");
    sqlite3_close(raw);
  }
  struct Case {
    fs::path path;
    std::size_t working_files;
  };
  // The small gzip document is expanded in memory.
  for (const Case& c : {Case{plain, 0}, Case{repair, 1}, Case{gz, 0}}) {
    SCOPED_TRACE(c.path.filename().string());
    const Bytes before = test::read_bytes(c.path);
    // Each case needs a fresh writer, because the count is taken once and the bytes add up.
    WatchingWriter writer(tmp_.dir());
    auto n = stream_payload(c.path, PayloadKind::ExternalFileRevision, "r1", writer);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(writer.bytes_, test::to_bytes("hello"));
    // 0 means that the payload was read without a file in the temporary folder, 1 that a working
    // copy was made for the repair.
    EXPECT_EQ(writer.working_files_, c.working_files);
    EXPECT_EQ(test::read_bytes(c.path), before);
    // An unknown revision must be reported as an error and not as an empty payload.
    auto missing = stream_payload(c.path, PayloadKind::ExternalFileRevision, "nope", writer);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text().starts_with("invalid data: ")) << missing.error().text();
  }
}

}  // namespace
}  // namespace jex
