// SQL text as SQLite's tokenizer reads it, for the guards that look into SQL a document
// carries. A search of the text for a keyword is fooled by a comment, a literal or a quote;
// the tokens are what SQLite parses, whatever the spelling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jex {

enum class SqlTokenKind : char {
  Word = 'w',        // a keyword or bare identifier, ASCII letters in lower case
  QuotedName = 'q',  // "name", `name` or [name]: the name, its doubled quotes undone
  String = 's',      // 'text': the text, its doubled quotes undone
  Blob = 'b',        // x'hex': the hex digits as written
  Number = 'n',      // as written
  Variable = 'v',    // ?1, :name, @name, $name, as written
  Punct = 'p',       // an operator or punctuation mark: "(", "||", ">=", ...
  Illegal = 'x',     // a text SQLite refuses (an unterminated literal, a stray byte)
};

struct SqlToken {
  SqlTokenKind kind;
  std::string text;
  bool operator==(const SqlToken&) const = default;
};

// The tokens of `sql` in order, as SQLite splits it: white space (space, tab, line feed,
// form feed, carriage return) and comments ("--" to the end of the line, "/*" to "*/" or
// the end of the text) are left out. SQLite reads a text only up to a NUL byte, so the
// tokens end there too. Never fails: what SQLite would refuse comes out as Illegal tokens.
// With `limit`, only the first `limit` tokens.
std::vector<SqlToken> sql_tokens(std::string_view sql,
                                 std::size_t limit = static_cast<std::size_t>(-1));

// The statements of `sql` in order, each from the start of its first token to the end of
// its last, without the ";" that ends it; white space and comments between them left out.
// A ";" inside a literal, a quoted name or a comment ends nothing, exactly as in sql_tokens
// (where a statement ends at each ";" punctuation token); reading stops at a NUL byte too.
// Scans the bytes without making tokens.
std::vector<std::string_view> sql_statements(std::string_view sql);

// Whether `token` is the bare word `word` (given in lower case): a keyword as SQLite sees
// it, never a quoted name that happens to spell it.
inline bool is_word(const SqlToken& token, std::string_view word) {
  return token.kind == SqlTokenKind::Word && token.text == word;
}

inline bool is_punct(const SqlToken& token, std::string_view mark) {
  return token.kind == SqlTokenKind::Punct && token.text == mark;
}

}  // namespace jex
