// A document replaced in place by another one's rows: over generated documents, the rows
// that differ alone (same schema) and everything made again (another schema) both leave the
// document reading as the source does, with its full-text index whole.
#include "jex/row_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "jex/document.h"
#include "jex/document_connection.h"
#include "reader_generator.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

// `document` as a plain database at `path`, through a compressed file as programs get it.
void write_plain(const ExportedDataState& document, const fs::path& path) {
  // The packed file sits beside the target, so "target.jex" goes through "target.jex.gz". A failed
  // ASSERT in here returns from this helper only; the calling test carries on and meets the damage
  // in its own checks.
  const fs::path packed = path.string() + ".gz";
  ASSERT_TRUE(write_document_file(document, packed));
  auto made = rows::expand_document_file(packed, path);
  ASSERT_TRUE(made && *made);
  fs::remove(packed);
}

// The code and message are read from the connection straight after the failure, because the next
// call on the same connection would replace them.
Result<void> exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(JexError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
  return {};
}

// Copies `source` into `target` in one transaction; `before` runs in it first.
Result<void> copy_into(const fs::path& target, const fs::path& source,
                       const std::string& before = {}) {
  auto db = open_document_connection(target, SQLITE_OPEN_READWRITE);
  if (!db) return std::unexpected(db.error());
  // IMMEDIATE takes the write lock at once. A plain BEGIN would open no write transaction until
  // the first write, and copy_rows_from refuses to run without one.
  if (auto r = exec(db->get(), "BEGIN IMMEDIATE"); !r) return r;
  // Running `before` inside the transaction means its schema change is committed or rolled back
  // together with the copied rows.
  if (!before.empty()) {
    if (auto r = exec(db->get(), before); !r) return r;
  }
  auto copied = rows::copy_rows_from(db->get(), source);
  // The copy's result is held while the transaction ends. A failing COMMIT or ROLLBACK is reported
  // in its place; after a successful ROLLBACK the caller still gets the copy's own error.
  if (auto r = exec(db->get(), copied ? "COMMIT" : "ROLLBACK"); !r) return r;
  return copied;
}

// Joins the first column of every row, each followed by a newline, so a single 'ok' comes back as
// "ok\n". A failing statement yields "error: ..." instead, dropping rows already gathered, so it
// shows up as a mismatch in the caller's comparison.
std::string one_answer(const fs::path& path, const std::string& sql) {
  // Opened for writing because the full-text check below is an INSERT.
  auto db = open_document_connection(path, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(db.has_value());
  sqlite3_stmt* q = nullptr;
  std::string answer;
  if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &q, nullptr) != SQLITE_OK)
    return std::string("error: ") + sqlite3_errmsg(db->get());
  for (int rc; (rc = sqlite3_step(q)) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) {
      answer = std::string("error: ") + sqlite3_errmsg(db->get());
      break;
    }
    // The pointer lasts only until the next step or the finalize, so the text is appended right
    // away. SQL NULL arrives as a null pointer.
    const unsigned char* text = sqlite3_column_text(q, 0);
    answer += text ? reinterpret_cast<const char*>(text) : "NULL";
    answer += "\n";
  }
  sqlite3_finalize(q);
  return answer;
}

TEST(RowCopy, LeavesTheDocumentReadingAsTheSourceWhetherTheSchemasMatchOrNot) {
  test::ScratchDir dir("row-copy");
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    ExportedDataState base = generated::document(seed);
    ExportedDataState fewer = base;
    // Erasing from an empty vector is undefined, hence the guard; such a seed would simply leave
    // `fewer` equal to `base`.
    if (!fewer.elements.empty()) fewer.elements.erase(fewer.elements.begin());
    // Four pairs, each run with both schema settings over four seeds, make 32 copies. The offset
    // of 1000 keeps the other document's seed (1001 to 1004) clear of the base seeds.
    const struct {
      const char* what;
      ExportedDataState target, source;
    } sources[] = {
        {"the same document", base, base},
        {"one element fewer", base, fewer},
        {"one element more", fewer, base},
        {"another document", base, generated::document(seed + 1000)},
    };
    for (const auto& s : sources) {
      for (bool same_schema : {true, false}) {
        SCOPED_TRACE(std::string(s.what) + (same_schema ? "" : ", another schema") + ", seed " +
                     std::to_string(seed));
        const fs::path target = dir.path() / "target.jex", source = dir.path() / "source.jex";
        // Both names are reused in every round, so what the last round left must go first.
        fs::remove(target);
        fs::remove(source);
        write_plain(s.target, target);
        write_plain(s.source, source);
        std::string before;
        // Another schema: the first of the library's indexes gone from the target.
        if (!same_schema) {
          // The query's answer is itself a statement: an index named a gives DROP INDEX main."a"
          // and a newline, which SQL ignores. Automatic indexes have a NULL sql and cannot be
          // dropped, so they are filtered out. No match gives an empty string, which the next
          // assertion catches; otherwise the round would quietly test equal schemas.
          before = one_answer(target,
                              "SELECT 'DROP INDEX main.\"' || name || '\"' FROM sqlite_schema "
                              "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name LIMIT 1");
          ASSERT_FALSE(before.empty());
        }
        auto copied = copy_into(target, source, before);
        ASSERT_TRUE(copied) << copied.error().text();
        auto read = read_document_file(target);
        auto expected = read_document_file(source);
        ASSERT_TRUE(read && expected);
        EXPECT_EQ(*read, *expected);
        // The coalesce matters: joining with a NULL sql would make the whole line NULL and hide
        // the type and name of automatic indexes. In the other-schema rounds this comparison also
        // proves that the dropped index is back.
        const std::string schema =
            "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY "
            "type, name";
        EXPECT_EQ(one_answer(target, schema), one_answer(source, schema));
        EXPECT_EQ(one_answer(target, "PRAGMA integrity_check"), "ok\n");
        // With rank 1 the FTS5 check also compares the index with its content table, not just its
        // own structures. A mismatch makes the INSERT fail, and RETURNING gives success a row that
        // one_answer can show.
        EXPECT_EQ(one_answer(target,
                             "INSERT INTO search_elements(search_elements, rank) VALUES "
                             "('integrity-check', 1) RETURNING 'ok'"),
                  "ok\n");
      }
    }
  }
}

// A value is kept only when the source holds it in the same storage class and bytes: a
// column without affinity holds 1 and 1.0, text and a blob of the same bytes, apart.
TEST(RowCopy, TakesTheSourcesValueWhenOnlyItsStorageClassOrBytesDiffer) {
  test::ScratchDir dir("row-copy-values");
  // Generated once and then copied for both sides of each case, so that the two files differ in
  // nothing but the thumbnail set below.
  const fs::path pristine = dir.path() / "pristine.jex";
  write_plain(generated::document(2), pristine);
  // SQL's = calls 1 and 1.0 equal and yields NULL when either side is NULL, so it could not decide
  // these cases. The pairs with equal sides check that a value already right stays right.
  const struct {
    const char *mine, *theirs;
  } cases[] = {
      {"1", "1.0"},    {"1.0", "1"},           {"'a'", "X'61'"}, {"X'61'", "'a'"},
      {"'a'", "'A'"},  {"''", "X''"},          {"X''", "NULL"},  {"1", "'1'"},
      {"0.5", "0.25"}, {"X'6162'", "X'6162'"}, {"NULL", "''"},   {"-1", "-1"},
  };
  // Shows class and content together: 1 reads integer:1, 1.0 reads real:1.0, 'a' reads text:'a'
  // and X'61' reads blob:X'61'. quote turns NULL into the word NULL, so the joined text is never
  // NULL itself.
  const std::string value = "SELECT typeof(thumbnail) || ':' || quote(thumbnail) FROM jex_document";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mine) + " -> " + c.theirs);
    const fs::path target = dir.path() / "target.jex", source = dir.path() / "source.jex";
    fs::copy_file(pristine, target, fs::copy_options::overwrite_existing);
    fs::copy_file(pristine, source, fs::copy_options::overwrite_existing);
    // The literals are pasted into the statement, so SQLite gives each value the storage class its
    // spelling has.
    for (const auto& [path, v] : {std::pair{target, c.mine}, std::pair{source, c.theirs}}) {
      auto db = open_document_connection(path, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      ASSERT_TRUE(exec(db->get(), std::string("UPDATE jex_document SET thumbnail = ") + v));
    }
    auto copied = copy_into(target, source);
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(one_answer(target, value), one_answer(source, value));
  }
}

TEST(RowCopy, RefusesASourceWithAnExpressionOfItsOwnOrWithoutATransaction) {
  test::ScratchDir dir("row-copy-refused");
  const fs::path target = dir.path() / "target.jex", source = dir.path() / "source.jex";
  write_plain(generated::document(3), target);
  write_plain(generated::document(4), source);
  const std::string before = one_answer(target, "SELECT count(*) FROM elements");
  {
    // This connection never runs BEGIN, so the copy is called outside a transaction.
    auto db = open_document_connection(target, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto outside = rows::copy_rows_from(db->get(), source);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "invalid data: no write transaction is open");
  }
  {
    // The check holds for every row, as length('own') is 3, so ALTER TABLE succeeds on a filled
    // table. The refusal therefore comes from the expression being there, not from rows that break
    // it.
    auto db = open_document_connection(source, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(
        exec(db->get(), "ALTER TABLE elements ADD COLUMN zz INTEGER CHECK (length('own') > 0)"));
  }
  auto copied = copy_into(target, source);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(),
            "db: bootstrap error: table elements has an expression the library does not define");
  // copy_into rolled back after the refusal, so the target keeps its row count.
  EXPECT_EQ(one_answer(target, "SELECT count(*) FROM elements"), before);
}

}  // namespace
}  // namespace jex
