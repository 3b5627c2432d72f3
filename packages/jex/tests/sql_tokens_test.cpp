// SQL read as SQLite's tokens, and the expression guard that compares a table's
// expressions with the library's as token sequences.
#include "sqlite/sql_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "storage/schema/read_guard.h"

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

}  // namespace
}  // namespace jex
