// The document library's error value. Every fallible library call returns
// std::expected<T, JexError>; the text() of an error is exactly what callers see
// (the Python module raises it unchanged).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace jex {

// An error reported by SQLite: its primary/extended result code and its message.
struct SqliteError {
  int code = 0;
  std::string message;
};

// The error of opening, bootstrapping or upgrading a document database: either an
// SQLite failure or one of the library's bootstrap messages.
class JexDbError {
 public:
  enum class Kind { Sqlite, Bootstrap };

  static JexDbError sqlite(SqliteError e) { return JexDbError(Kind::Sqlite, std::move(e)); }
  static JexDbError bootstrap(std::string message) {
    return JexDbError(Kind::Bootstrap, SqliteError{0, std::move(message)});
  }

  Kind kind() const { return kind_; }
  const SqliteError& sqlite_error() const { return error_; }
  // The bootstrap message, or the SQLite message for the Sqlite kind.
  const std::string& message() const { return error_.message; }
  // "bootstrap error: {}" or "sqlite error: {}".
  std::string text() const;

 private:
  JexDbError(Kind k, SqliteError e) : kind_(k), error_(std::move(e)) {}
  Kind kind_;
  SqliteError error_;
};

class JexError {
 public:
  enum class Kind { Db, Sqlite, Io, InvalidData };

  static JexError db(JexDbError e) { return JexError(Kind::Db, e.text(), e); }
  static JexError sqlite(SqliteError e) {
    std::string m = e.message;
    return JexError(Kind::Sqlite, std::move(m), JexDbError::sqlite(std::move(e)));
  }
  static JexError io(std::string text) { return JexError(Kind::Io, std::move(text)); }
  static JexError invalid_data(std::string message) {
    return JexError(Kind::InvalidData, std::move(message));
  }

  Kind kind() const { return kind_; }
  // The payload without the kind's prefix.
  const std::string& detail() const { return detail_; }
  // The SQLite error for the Sqlite kind and for a Db error that came from SQLite.
  const JexDbError& db_error() const { return db_; }
  // "db: {}", "sqlite: {}", "io: {}" or "invalid data: {}".
  std::string text() const;

 private:
  JexError(Kind k, std::string detail, JexDbError db = JexDbError::bootstrap(""))
      : kind_(k), detail_(std::move(detail)), db_(std::move(db)) {}
  Kind kind_;
  std::string detail_;
  JexDbError db_;
};

template <class T>
using Result = std::expected<T, JexError>;

}  // namespace jex
