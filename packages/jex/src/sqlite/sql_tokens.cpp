// SQLite's tokenizer rules, byte for byte as far as the guards need them (see sql_tokens.h).
#include "sqlite/sql_tokens.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace jex {

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Bytes that may continue an identifier: SQLite takes every byte above 0x7f as one.
bool is_id_char(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

// Folds only A to Z, whatever the locale; bytes of 0x80 and above pass through unchanged, so a
// non-ASCII identifier keeps its exact spelling.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class Tokenizer {
 public:
  // With no NUL in the text, find gives npos and substr keeps all of it. Since no NUL is left
  // inside sql_, a 0 from peek can only mean the end. The view is not a copy, so the caller's text
  // must outlive the tokenizer.
  explicit Tokenizer(std::string_view sql) : sql_(sql.substr(0, sql.find('\0'))) {}

  // Ends because each call of next() moves at_ by at least one byte. White space and comments add
  // no token, so they don't count towards the limit. The tokens are moved out, so an object serves
  // one run.
  std::vector<SqlToken> run(std::size_t limit) {
    // About one token in eight bytes of a schema text: one allocation for most texts.
    tokens_.reserve(std::min(limit, sql_.size() / 8 + 4));
    while (at_ < sql_.size() && tokens_.size() < limit) next();
    return std::move(tokens_);
  }

 private:
  // Past the end this gives 0, which belongs to none of the character classes, so the scanning
  // loops stop there without a bounds check of their own.
  unsigned char peek(std::size_t ahead) const {
    return at_ + ahead < sql_.size() ? static_cast<unsigned char>(sql_[at_ + ahead]) : 0;
  }

  void emit(SqlTokenKind kind, std::size_t length) {
    tokens_.push_back(SqlToken{kind, std::string(sql_.substr(at_, length))});
    at_ += length;
  }
  // For tokens whose text differs from the source: `length` is what was consumed, quotes included,
  // not the size of `text`.
  void emit_text(SqlTokenKind kind, std::string text, std::size_t length) {
    tokens_.push_back(SqlToken{kind, std::move(text)});
    at_ += length;
  }

  // Characters that follow a number without a break make the whole an illegal token.
  std::size_t number_length() const {
    std::size_t i = 0;
    // Hex needs a digit after the x: "0x1F" is taken whole, while "0x" gives length 1 and leaves
    // the x for number() to find.
    if (peek(0) == '0' && (peek(1) == 'x' || peek(1) == 'X') && is_hex(peek(2))) {
      i = 3;
      while (is_hex(peek(i))) ++i;
    } else {
      while (is_digit(peek(i))) ++i;
      if (peek(i) == '.') {
        ++i;
        while (is_digit(peek(i))) ++i;
      }
      // An exponent counts only when a digit follows, after one optional sign. "1e5" has length 3;
      // "1e+" has length 1, so number() makes "1e" Illegal and "+" becomes a token of its own.
      if ((peek(i) == 'e' || peek(i) == 'E') &&
          (is_digit(peek(i + 1)) ||
           ((peek(i + 1) == '+' || peek(i + 1) == '-') && is_digit(peek(i + 2))))) {
        i += 2;
        while (is_digit(peek(i))) ++i;
      }
    }
    return i;
  }

  void number() {
    std::size_t i = number_length();
    if (!is_id_char(peek(i))) return emit(SqlTokenKind::Number, i);
    while (is_id_char(peek(i))) ++i;
    emit(SqlTokenKind::Illegal, i);
  }

  // '...', "...", `...`: the delimiter doubled stands for itself.
  void quoted(unsigned char delimiter) {
    std::string text;
    std::size_t i = 1;
    // For 'it''s' the quote at 3 is followed by another, so one quote is kept and both are
    // skipped; the one at 6 ends the loop. The text is it's and 7 bytes are consumed.
    for (; at_ + i < sql_.size(); ++i) {
      if (peek(i) != delimiter) {
        text.push_back(static_cast<char>(peek(i)));
      } else if (peek(i + 1) == delimiter) {
        text.push_back(static_cast<char>(delimiter));
        ++i;
      } else {
        break;
      }
    }
    // Reaching the end means no closing quote was found; the token then keeps the raw rest of the
    // text, opening quote included.
    if (at_ + i >= sql_.size()) return emit(SqlTokenKind::Illegal, i);
    emit_text(delimiter == '\'' ? SqlTokenKind::String : SqlTokenKind::QuotedName, std::move(text),
              i + 1);
  }

  void bracketed() {
    // The first "]" closes the name: unlike the quotes, a bracket has no doubled form.
    const std::size_t close = sql_.find(']', at_ + 1);
    if (close == std::string_view::npos) return emit(SqlTokenKind::Illegal, sql_.size() - at_);
    emit_text(SqlTokenKind::QuotedName, std::string(sql_.substr(at_ + 1, close - at_ - 1)),
              close - at_ + 1);
  }

  void blob() {
    std::size_t i = 2;
    while (is_hex(peek(i))) ++i;
    // i also counts the x and the opening quote, so it is even exactly when the number of hex
    // digits is. x'0a' stops at 4 and is a Blob of 5 bytes, kept with its x and quotes; x'0' stops
    // at 3 and is Illegal up to its closing quote.
    if (peek(i) == '\'' && i % 2 == 0) return emit(SqlTokenKind::Blob, i + 1);
    while (at_ + i < sql_.size() && peek(i) != '\'') ++i;
    emit(SqlTokenKind::Illegal, at_ + i < sql_.size() ? i + 1 : i);
  }

  void word() {
    std::size_t i = 1;
    while (is_id_char(peek(i))) ++i;
    emit_text(SqlTokenKind::Word, ascii_lower(sql_.substr(at_, i)), i);
  }

  // ?NNN, and :name, @name, #name, $name (with "::" inside a name).
  void variable() {
    std::size_t i = 1;
    // A bare "?" is a Variable too, of length 1.
    if (peek(0) == '?') {
      while (is_digit(peek(i))) ++i;
      return emit(SqlTokenKind::Variable, i);
    }
    // Counts name characters apart from "::", so that a prefix with no name, such as ":" or "@"
    // alone, comes out Illegal. "$a::b" has two and is taken whole.
    std::size_t named = 0;
    for (;; ++i) {
      if (is_id_char(peek(i))) {
        ++named;
      } else if (peek(i) == ':' && peek(i + 1) == ':') {
        ++i;
      } else {
        break;
      }
    }
    emit(named == 0 ? SqlTokenKind::Illegal : SqlTokenKind::Variable, i);
  }

  void line_comment() {
    const std::size_t end = sql_.find('\n', at_ + 2);
    // Stops on the line feed itself, which next() then skips as white space.
    at_ = end == std::string_view::npos ? sql_.size() : end;
  }

  void block_comment() {
    const std::size_t end = sql_.find("*/", at_ + 2);
    at_ = end == std::string_view::npos ? sql_.size() : end + 2;
  }

  // The order of the tests matters: comments go before punct(), which would split them into
  // operators; "." with a digit is a number, not a mark; and x' must be tried before word(), which
  // would take the x alone.
  void next() {
    const unsigned char c = peek(0);
    const unsigned char d = peek(1);
    if (is_space(c)) {
      ++at_;
    } else if (c == '-' && d == '-') {
      line_comment();
    } else if (c == '/' && d == '*') {
      block_comment();
    } else if (is_digit(c) || (c == '.' && is_digit(d))) {
      number();
    } else if (c == '\'' || c == '"' || c == '`') {
      quoted(c);
    } else if (c == '[') {
      bracketed();
    } else if ((c == 'x' || c == 'X') && d == '\'') {
      blob();
    } else if (is_alpha(c) || c == '_' || c >= 0x80) {
      word();
    } else if (c == '?' || c == ':' || c == '@' || c == '#' || c == '$') {
      variable();
    } else {
      punct(c, d);
    }
  }

  void punct(unsigned char c, unsigned char d) {
    switch (c) {
      case '-':
        if (d == '>') return emit(SqlTokenKind::Punct, peek(2) == '>' ? 3 : 2);
        return emit(SqlTokenKind::Punct, 1);
      case '|':
        return emit(SqlTokenKind::Punct, d == '|' ? 2 : 1);
      case '=':
        return emit(SqlTokenKind::Punct, d == '=' ? 2 : 1);
      case '<':
        return emit(SqlTokenKind::Punct, d == '=' || d == '>' || d == '<' ? 2 : 1);
      case '>':
        return emit(SqlTokenKind::Punct, d == '=' || d == '>' ? 2 : 1);
      case '!':
        return d == '=' ? emit(SqlTokenKind::Punct, 2) : emit(SqlTokenKind::Illegal, 1);
      case '(':
      case ')':
      case ';':
      case '+':
      case '*':
      case '/':
      case '%':
      case ',':
      case '&':
      case '~':
      case '.':
        return emit(SqlTokenKind::Punct, 1);
      default:
        return emit(SqlTokenKind::Illegal, 1);
    }
  }

  std::string_view sql_;
  std::size_t at_ = 0;
  std::vector<SqlToken> tokens_;
};

}  // namespace

std::vector<SqlToken> sql_tokens(std::string_view sql, std::size_t limit) {
  return Tokenizer(sql).run(limit);
}

namespace {

// Where the quote opened at `open` closes (a doubled quote stands for itself), or the end.
std::size_t closing_quote(std::string_view sql, std::size_t open) {
  const char quote = sql[open];
  // A doubled quote is skipped as a pair by searching on from j + 2. In 'it''s' the hit at 3 is
  // passed over and 6 is returned.
  for (std::size_t j = sql.find(quote, open + 1); j != std::string_view::npos;
       j = sql.find(quote, j + 2)) {
    if (j + 1 >= sql.size() || sql[j + 1] != quote) return j;
  }
  return sql.size();
}

// The bytes sql_statements stops at: white space, and those that may start a comment, a
// literal, a quoted name or end a statement. Every other byte is part of a token.
enum class ByteClass : unsigned char { Token, Space, Special };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  // Value initialization sets each entry to Token, which holds only while Token is the first
  // enumerator.
  std::array<ByteClass, 256> classes{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) classes[c] = ByteClass::Space;
  for (unsigned char c : {'-', '/', ';', '\'', '"', '`', '['}) classes[c] = ByteClass::Special;
  return classes;
}();

ByteClass class_of(char c) {
  // char may be signed, so without the cast a byte above 0x7f could index before the table.
  return kByteClasses[static_cast<unsigned char>(c)];
}

}  // namespace

std::vector<std::string_view> sql_statements(std::string_view sql) {
  sql = sql.substr(0, sql.find('\0'));
  const std::size_t n = sql.size();
  constexpr std::size_t kNone = std::string_view::npos;
  std::vector<std::string_view> out;
  // `first` is where the current statement's first token starts, or kNone between statements.
  // `last_end` is the end of the latest token, so trailing spaces and comments are cut off while
  // those between tokens stay.
  std::size_t first = kNone;
  std::size_t last_end = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    const ByteClass kind = class_of(c);
    if (kind == ByteClass::Space) {
      ++i;
      continue;
    }
    const char d = i + 1 < n ? sql[i + 1] : '\0';
    if (c == '-' && d == '-') {
      const std::size_t end = sql.find('\n', i + 2);
      i = end == kNone ? n : end;
      continue;
    }
    if (c == '/' && d == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == kNone ? n : end + 2;
      continue;
    }
    if (c == ';') {
      // With no token since the last ";", nothing is added: ";;" gives no empty statement.
      if (first != kNone) out.push_back(sql.substr(first, last_end - first));
      first = kNone;
      ++i;
      continue;
    }
    // Part of a token; only a quote or a bracket can hold a ";".
    std::size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t j = closing_quote(sql, i);
      // An unclosed quote runs to the end of the text, so a ";" after it splits nothing.
      end = j < n ? j + 1 : n;
    } else if (c == '[') {
      const std::size_t close = sql.find(']', i + 1);
      end = close == kNone ? n : close + 1;
    } else {
      while (end < n && class_of(sql[end]) == ByteClass::Token) ++end;
    }
    if (first == kNone) first = i;
    last_end = end;
    i = end;
  }
  // The last statement needs no ";" to be returned.
  if (first != kNone) out.push_back(sql.substr(first, last_end - first));
  return out;
}

}  // namespace jex
