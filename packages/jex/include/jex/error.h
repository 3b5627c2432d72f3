// The document library's error value. Every fallible library call returns
// std::expected<T, JexError>; the text() of an error is exactly what callers see
// (the Python module raises it unchanged).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace jex {

// An error reported by SQLite: its primary/extended result code and its message. The raw
// value of the lowest SQLite calls; the library reports it as a JexError of the Sqlite kind.
struct SqliteError {
  int code = 0;
  std::string message;
};

// The library's one error type. Kinds and their text() forms:
//   Db           "db: {}"            opening, bootstrapping or upgrading a database failed; the
//                                    detail is "bootstrap error: {}" or "sqlite error: {}"
//   Sqlite       "sqlite: {}"        an SQLite failure or a stored value the reader rejects
//   Io           "io: {}"            file and codec failures, with the system's text
//   InvalidData  "invalid data: {}"  contents the library refuses
//   OutputFile   "{} (os error {})"  an output file that cannot be made (the Python module
//                                    raises it as OSError; the others as ValueError)
//   Bootstrap    "bootstrap error: {}"  a check of the open path failed (a header value, the
//                                    layout, a migration step); the open path reports it as
//                                    a Db error, the writer's pre-commit check as its own
class JexError {
 public:
  enum class Kind { Db, Sqlite, Io, InvalidData, OutputFile, Bootstrap };

  static JexError sqlite(SqliteError e) {
    JexError out(Kind::Sqlite, std::move(e.message));
    out.sqlite_code_ = e.code;
    return out;
  }
  static JexError io(std::string text) { return JexError(Kind::Io, std::move(text)); }
  // An Io error that is the system's: os_error() keeps its number (text() is unchanged).
  static JexError io(std::string text, int os_error) {
    JexError e(Kind::Io, std::move(text));
    e.os_error_ = os_error;
    return e;
  }
  static JexError invalid_data(std::string message) {
    return JexError(Kind::InvalidData, std::move(message));
  }
  // `description` is the system's text for `os_error` (strerror).
  static JexError output_file(int os_error, std::string description) {
    JexError e(Kind::OutputFile, std::move(description));
    e.os_error_ = os_error;
    return e;
  }
  static JexError bootstrap(std::string message) {
    return JexError(Kind::Bootstrap, std::move(message));
  }
  // The error as the open path reports it: a Bootstrap error becomes the Db error
  // "bootstrap error: {}", a Db error stays as it is, and any other kind becomes the Db error
  // "sqlite error: {detail}" (keeping its SQLite code).
  static JexError db(JexError e);

  Kind kind() const { return kind_; }
  // The payload without the kind's prefix.
  const std::string& detail() const { return detail_; }
  // SQLite's result code for the Sqlite kind and for a Db error that came from SQLite (0
  // otherwise).
  int sqlite_code() const { return sqlite_code_; }
  // The system's error number of the OutputFile kind (0 for the other kinds).
  int os_error() const { return os_error_; }
  // The text of the kind, as listed above.
  std::string text() const;

  // The file an Io or OutputFile error concerns, where the library knows it (empty
  // otherwise). text() leaves it out; text_with_path() names it after the kind's payload,
  // quoted: "io: {detail}: '{path}'" and "{description}: '{path}' (os error {})" (the other
  // kinds, and errors without a path, as text()).
  const std::string& path() const { return path_; }
  JexError with_path(std::string path) && {
    if (kind_ == Kind::Io || kind_ == Kind::OutputFile) path_ = std::move(path);
    return std::move(*this);
  }
  std::string text_with_path() const;

 private:
  JexError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  int sqlite_code_ = 0;
  int os_error_ = 0;
  std::string path_;
};

template <class T>
using Result = std::expected<T, JexError>;

}  // namespace jex
