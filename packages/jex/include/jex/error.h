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

// The library's one error type. Kinds and their text() forms:
//   Db           "db: {}"            opening, bootstrapping or upgrading a database (the
//                                    detail is a JexDbError text: "bootstrap error: ..." or
//                                    "sqlite error: ...")
//   Sqlite       "sqlite: {}"        an SQLite failure or a stored value the reader rejects
//   Io           "io: {}"            file and codec failures, with the system's text
//   InvalidData  "invalid data: {}"  contents the library refuses
//   OutputFile   "{} (os error {})"  an output file that cannot be made (the Python module
//                                    raises it as OSError; the others as ValueError)
class JexError {
 public:
  enum class Kind { Db, Sqlite, Io, InvalidData, OutputFile };

  static JexError db(JexDbError e) { return JexError(Kind::Db, e.text(), e); }
  static JexError sqlite(SqliteError e) {
    std::string m = e.message;
    return JexError(Kind::Sqlite, std::move(m), JexDbError::sqlite(std::move(e)));
  }
  static JexError io(std::string text) { return JexError(Kind::Io, std::move(text)); }
  static JexError invalid_data(std::string message) {
    return JexError(Kind::InvalidData, std::move(message));
  }
  // `description` is the system's text for `os_error` (strerror).
  static JexError output_file(int os_error, std::string description) {
    JexError e(Kind::OutputFile, std::move(description));
    e.os_error_ = os_error;
    return e;
  }

  Kind kind() const { return kind_; }
  // The payload without the kind's prefix.
  const std::string& detail() const { return detail_; }
  // The SQLite error for the Sqlite kind and for a Db error that came from SQLite.
  const JexDbError& db_error() const { return db_; }
  // The system's error number of the OutputFile kind (0 for the other kinds).
  int os_error() const { return os_error_; }
  // The text of the kind, as listed above.
  std::string text() const;

 private:
  JexError(Kind k, std::string detail, JexDbError db = JexDbError::bootstrap(""))
      : kind_(k), detail_(std::move(detail)), db_(std::move(db)) {}
  Kind kind_;
  std::string detail_;
  JexDbError db_;
  int os_error_ = 0;
};

template <class T>
using Result = std::expected<T, JexError>;

}  // namespace jex
