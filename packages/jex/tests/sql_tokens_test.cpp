// SQL read as SQLite's tokens, and the expression guard that compares a table's
// expressions with the library's as token sequences.
#include "sqlite/sql_tokens.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using namespace std::string_view_literals;

// "kind:text" per token, separated by spaces.
std::string shown(std::string_view sql) {
  std::string out;
  for (const SqlToken& token : sql_tokens(sql)) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(static_cast<char>(token.kind));
    out.push_back(':');
    out += token.text;
  }
  return out;
}

TEST(SqlTokens, SplitTheTextAsSqliteDoes) {
  struct Case {
    std::string_view sql;
    std::string_view tokens;
  };
  const Case cases[] = {
      {"CREATE TABLE \"a\"\"b\"(x)", "w:create w:table q:a\"b p:( w:x p:)"},
      {"a/**/b--c ( d\nd/*/ e */f", "w:a w:b w:d w:f"},
      {"'it''s' x'0aFF' X'1' x 12.5e+3 0x1F .5 1e 1abc",
       "s:it's b:x'0aFF' x:X'1' w:x n:12.5e+3 n:0x1F n:.5 x:1e x:1abc"},
      {"[we\"ird] `b``q` \"\"", "q:we\"ird q:b`q q:"},
      {">= <> != == || -> ->> << >> - ! ~ . ,",
       "p:>= p:<> p:!= p:== p:|| p:-> p:->> p:<< p:>> p:- x:! p:~ p:. p:,"},
      // A byte-order mark is no white space to SQLite: it continues a name.
      {"SeLeCt\f1\r\t\xc3\x89LAN a$b \xef\xbb\xbf"
       "B",
       "w:select n:1 w:\xc3\x89lan w:a$b w:\xef\xbb\xbf"
       "b"},
      {"?1 :a @b $c::d : ^", "v:?1 v::a v:@b v:$c::d x:: x:^"},
      {"ab\0cd"sv, "w:ab"},
      {"x /* open", "w:x"},
      {"x 'open", "w:x x:'open"},
      {"x \"open", "w:x x:\"open"},
      {"x [open", "w:x x:[open"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.sql), c.tokens) << c.sql;
  EXPECT_EQ(sql_tokens("a b c d", 2).size(), 2u);
}

TEST(WriteExpressionGuard, ComparesExpressionsWithTheLibrarysAsTokens) {
  struct Case {
    std::string_view sql;
    bool foreign;
  };
  const Case cases[] = {
      // The library's own, however spelt.
      {"CREATE TABLE t (id INTEGER PRIMARY KEY CHECK (id = 1))", false},
      {"CREATE TABLE t (id INTEGER CHECK /* c */ ( id /*x*/ =\n1 ) )", false},
      {"create table t (id integer check (ID = 1), -- check (2)\n b)", false},
      {"CREATE TABLE t (phase TEXT CHECK\r\n(phase IN ('intent',\t'review', 'delivery', "
       "'closed')))",
       false},
      // Text that only looks like an expression.
      {"CREATE TABLE t (a TEXT DEFAULT 'check (1)', \"b CHECK (1)\" TEXT)", false},
      {"CREATE TABLE t (\"a\"\" CHECK (1) \"\"b\" TEXT, [c AS (1)] TEXT, `d`` DEFAULT (1)` T)",
       false},
      {"CREATE TABLE t (a TEXT DEFAULT 0, b DEFAULT -1, c DEFAULT x'00', d DEFAULT CURRENT_TIME)",
       false},
      {"CREATE TABLE t (a TEXT)\0 CHECK (1)"sv, false},
      {"CREATE /**/ VIRTUAL TABLE s USING fts5(a, b, c AS (1))", false},
      // Expressions of the document's own, however hidden.
      {"CREATE TABLE t (a AS /*c*/ (length(json('{bad'))))", true},
      {"CREATE TABLE t (a CHECK --x\n(1))", true},
      {"CREATE TABLE t (a DEFAULT/**/(1))", true},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS\t(a) VIRTUAL)", true},
      {"CREATE TABLE t (id, CONSTRAINT c CHECK(id = 2))", true},
      {"CREATE TABLE t (id CHECK (id = 1), b CHECK ((id = 1)))", true},
      {"CREATE TABLE t (id CHECK (\"id\" = 1))", true},
      {"CREATE TABLE t (phase CHECK (phase IN ('intent', 'review', 'delivery', 'Closed')))", true},
      {"CREATE TABLE t (a CHECK (id = 1", true},
      {"CREATE TABLE t (a CHECK (id = 1 OR length(zeroblob(1e9))))", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_foreign_write_expression(c.sql), c.foreign) << c.sql;
}

// sql_statements splits where sql_tokens has a ";": over generated texts of awkward pieces
// (literals, quoted names and comments holding ";", unterminated ones, a NUL), each
// statement's own tokens are the tokens between two ";" of the whole text.
TEST(SqlStatements, SplitWhereTheTokensHaveASemicolon) {
  static constexpr std::string_view kPieces[] = {
      "CREATE",   "TABLE",  " ",     "\t",   "\n",       ";",       ";;", "'a;b'",   "''",
      "'it''s;'", "\"q;\"", "\"\"",  "`x;`", "[a;b]",    "-- c;\n", "--", "/* ; */", "/*",
      "*/",       "x'ab'",  "x'a;'", "'",    "\"",       "`",       "[",  "]",       "(",
      ")",        "1e5",    "-",     "/",    "\xc3\xa9", "$v",      "?",  "\0;x"sv};
  std::mt19937 random(20261217);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(random() % 12);
    for (int p = 0; p < pieces; ++p) text += kPieces[random() % std::size(kPieces)];
    std::vector<std::vector<SqlToken>> expected(1);
    for (SqlToken& token : sql_tokens(text)) {
      if (is_punct(token, ";"))
        expected.emplace_back();
      else
        expected.back().push_back(std::move(token));
    }
    std::erase_if(expected, [](const auto& group) { return group.empty(); });
    std::vector<std::vector<SqlToken>> split;
    for (std::string_view statement : sql_statements(text)) split.push_back(sql_tokens(statement));
    EXPECT_EQ(split, expected) << text;
  }
}

// The guard passes the library's own table texts without reading their tokens, which is
// sound because each text it takes has no expression the token check would call foreign.
TEST(ExpressionGuard, TakesTheLibrarysOwnTableTextsAsTheTokenCheckDoes) {
  const std::vector<std::string> texts = library_table_texts();
  ASSERT_GT(texts.size(), 10u);
  for (const std::string& text : texts) {
    EXPECT_TRUE(is_library_table_text(text)) << text;
    EXPECT_FALSE(has_foreign_write_expression(text)) << text;
  }
}

// Every table of a new document is taken by its text; a text that differs in any byte,
// or that ALTER TABLE changed, goes through the token check.
TEST(ExpressionGuard, ChecksTheTokensOfEveryTextThatIsNotTheLibrarys) {
  test::ScratchDir dir("guard-texts");
  auto db = open_or_bootstrap_document((dir.path() / "d.jex").string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  std::string charter;
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(*db, "SELECT name, sql FROM sqlite_schema WHERE type = 'table'", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  int taken = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    if (name == "jex_charter") charter = sql;
    // SQLite's own tables and the FTS5 shadow tables it writes quote their names
    if (name.starts_with("sqlite_") || sql.starts_with("CREATE TABLE '")) continue;
    if (sql.starts_with("CREATE VIRTUAL TABLE")) continue;
    EXPECT_TRUE(is_library_table_text(sql)) << sql;
    ++taken;
  }
  sqlite3_finalize(stmt);
  EXPECT_GT(taken, 10);
  ASSERT_FALSE(charter.empty());
  const std::size_t open = charter.find('(');
  for (const std::string& changed :
       {charter + " ", charter.substr(0, open) + " " + charter.substr(open),
        charter.substr(0, open + 1) + "/*c*/" + charter.substr(open + 1),
        "CREATE TABLE  " + charter.substr(13), "create table " + charter.substr(13)}) {
    EXPECT_FALSE(is_library_table_text(changed)) << changed;
  }
  ASSERT_EQ(sqlite3_exec(*db,
                         "ALTER TABLE jex_charter ADD COLUMN zz INTEGER DEFAULT "
                         "(length(hex(zeroblob(400000000))))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto verdict = check_write_expressions(*db);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().text(),
            "bootstrap error: table jex_charter has an expression the library does not define");
  sqlite3_close_v2(*db);
}

}  // namespace
}  // namespace jex
