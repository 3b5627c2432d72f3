// CliError: the one error type of the command-line tool. Every command returns it;
// cli_main turns it into exactly one report and the process exit code.
//
// Each kind carries one value and shows as a fixed prefix plus that value. Kinds are
// built through the named constructors below (one per kind, plus the wrapping ones for
// I/O, JSON and SQLite errors); the document library's failures become one in
// errors/from_library.h only. Fixed message texts live in catalogues
// (errors/messages.h for the frame's own, one per concern for the rest), never as
// literals at the failure site.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;

namespace plotvane::cli {

// Process exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitAuth = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitUsage = 4;
inline constexpr int kExitRender = 5;
inline constexpr int kExitInterrupted = 130;

// An operating-system or decoding failure. `os_error` is the errno when there is one;
// the display then reads "{message} (os error {n})".
struct IoError {
  std::string message{};
  std::optional<int> os_error{};
};

// A JSON reading or writing failure: the reader's message and, for a reading error,
// the 1-based line and column where it stopped (0 when unknown).
struct JsonError {
  std::string message{};
  std::size_t line = 0;
  std::size_t column = 0;
};

// The value of the Sqlite kind: a failure of the SQLite access layer, in one of three
// forms. (The library's own SQLite failures become one in errors/from_library.h.)
struct SqliteDetail {
  enum class Form {
    Failure,     // SQLite reported a result code (and maybe a message)
    InputError,  // SQLite refused to prepare a statement and gave the error offset
    Other,       // the access layer itself: no row, wrong column type, parameter count ...
  };
  Form form = Form::Failure;
  int extended_code = 0;                 // Failure: the extended result code
  std::optional<std::string> message{};  // Failure: SQLite's message; others: the text
  std::string statement{};               // InputError: the statement text
  int offset = 0;                        // InputError: byte offset of the error

  int primary_code() const { return extended_code & 0xff; }
};

class CliError {
 public:
  // In their declared order; the order matters nowhere but in tests that walk all kinds.
  enum class Kind {
    Auth,
    NotFound,
    InvalidArgs,
    Render,
    LocalFile,
    General,
    Io,
    Json,
    Sqlite,
    Python
  };

  static CliError auth(std::string message);
  static CliError not_found(std::string message);
  static CliError invalid_args(std::string message);
  static CliError render(std::string message);
  static CliError local_file(std::string message);
  static CliError general(std::string message);
  static CliError python(std::string message);

  // I/O: from an errno value ("No such file or directory (os error 2)"), or from a
  // message of our own (a decoder's text) without an operating-system number.
  static CliError io(int os_error);
  static CliError io(IoError error);
  static CliError io_message(std::string message);

  static CliError json(JsonError error);
  // From the text of a JSON reader exception: drops the library's "[json.exception...]"
  // id and reads the position out of it.
  static CliError json_from_exception_text(std::string_view what);

  static CliError sqlite(SqliteDetail error);
  // The error SQLite reports on `db` for result code `rc`.
  static CliError sqlite_failure(sqlite3* db, int rc);
  // A failed sqlite3_prepare of `sql`: the input-error form when SQLite gives an offset,
  // else the failure form.
  static CliError sqlite_prepare(sqlite3* db, int rc, std::string_view sql);
  static CliError sqlite_other(std::string message);

  Kind kind() const { return kind_; }
  // The kind's value as text, without the prefix.
  std::string message() const;
  // Prefix + message, e.g. "Not found: Local file not found: a.jex".
  std::string display() const;
  int exit_code() const;

  const IoError* io_error() const { return std::get_if<IoError>(&value_); }
  const JsonError* json_error() const { return std::get_if<JsonError>(&value_); }
  const SqliteDetail* sqlite_detail() const { return std::get_if<SqliteDetail>(&value_); }

 private:
  using Value = std::variant<std::string, IoError, JsonError, SqliteDetail>;
  CliError(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

template <typename T>
using CliResult = std::expected<T, CliError>;

// Shorthand for returning a failure: `return fail(CliError::general(...));`
inline std::unexpected<CliError> fail(CliError error) {
  return std::unexpected(std::move(error));
}

}  // namespace plotvane::cli
