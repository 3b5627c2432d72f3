/*
 * Builds the tool's one error type and turns it into text and an exit code. The named constructors
 * pair a kind with the value that fits it: plain text, an IoError, a JsonError or a SqliteDetail.
 * message() formats by the value held, display() puts the kind's prefix in front, and exit_code()
 * maps the kind to a process code, looking into the detail for SQLite. That last step relies on a
 * Sqlite kind holding a SqliteDetail, which the constructors here must keep true.
 */
#include "errors/cli_error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>

namespace plotvane::cli {

CliError CliError::auth(std::string message) {
  return {Kind::Auth, std::move(message)};
}
CliError CliError::not_found(std::string message) {
  return {Kind::NotFound, std::move(message)};
}
CliError CliError::invalid_args(std::string message) {
  return {Kind::InvalidArgs, std::move(message)};
}
CliError CliError::render(std::string message) {
  return {Kind::Render, std::move(message)};
}
CliError CliError::local_file(std::string message) {
  return {Kind::LocalFile, std::move(message)};
}
CliError CliError::general(std::string message) {
  return {Kind::General, std::move(message)};
}
CliError CliError::python(std::string message) {
  return {Kind::Python, std::move(message)};
}

// strerror's text is copied at once, since a later call may overwrite its buffer.
CliError CliError::io(int os_error) {
  return io(IoError{std::strerror(os_error), os_error});
}
CliError CliError::io(IoError error) {
  return {Kind::Io, std::move(error)};
}
CliError CliError::io_message(std::string message) {
  return io(IoError{std::move(message), std::nullopt});
}

CliError CliError::json(JsonError error) {
  return {Kind::Json, std::move(error)};
}

CliError CliError::json_from_exception_text(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at line 3, column 7: syntax error ..."
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  JsonError error;
  constexpr std::string_view kAt = "parse error at line ";
  if (what.starts_with(kAt)) {
    std::size_t line = 0, column = 0;
    int used = 0;
    // sscanf needs a terminated string, which a view does not promise, so a short copy of the part
    // with the numbers is scanned.
    std::string head(what.substr(kAt.size(), 48));
    // %n is not counted in the result, so 2 means both numbers were read, and used > 0 shows that
    // the colon matched as well. used is then the length to cut off.
    if (std::sscanf(head.c_str(), "%zu, column %zu: %n", &line, &column, &used) == 2 && used > 0) {
      error.line = line;
      error.column = column;
      what.remove_prefix(kAt.size() + static_cast<std::size_t>(used));
    }
  } else if (what.starts_with("parse error: ")) {
    what.remove_prefix(13);
  }
  error.message = std::string(what);
  return json(std::move(error));
}

CliError CliError::sqlite(SqliteDetail error) {
  return {Kind::Sqlite, std::move(error)};
}

CliError CliError::sqlite_failure(sqlite3* db, int rc) {
  SqliteDetail error;
  error.form = SqliteDetail::Form::Failure;
  error.extended_code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's extended code is kept only if its low byte agrees with rc. For rc 19, 2067 is
  // kept, as 2067 & 0xff is 19; a code from some other failure gives way to rc.
  if ((error.extended_code & 0xff) != (rc & 0xff)) error.extended_code = rc;
  if (db) {
    const char* text = sqlite3_errmsg(db);
    // A message equal to the code's standard text is left out, because sqlite_text falls back to
    // that text when there is none.
    if (text && std::strcmp(text, sqlite3_errstr(error.extended_code)) != 0) error.message = text;
  }
  return sqlite(std::move(error));
}

CliError CliError::sqlite_prepare(sqlite3* db, int rc, std::string_view sql) {
  int offset = db ? sqlite3_error_offset(db) : -1;
  // A negative offset means SQLite ties the error to no place in the SQL. The failure form then
  // lets the result code decide the exit code, while the input-error form is a usage error in
  // every case.
  if (offset < 0) return sqlite_failure(db, rc);
  SqliteDetail error;
  error.form = SqliteDetail::Form::InputError;
  error.extended_code = rc;
  error.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  error.statement = std::string(sql);
  error.offset = offset;
  return sqlite(std::move(error));
}

CliError CliError::sqlite_other(std::string message) {
  SqliteDetail error;
  error.form = SqliteDetail::Form::Other;
  error.message = std::move(message);
  return sqlite(std::move(error));
}

namespace {

std::string io_text(const IoError& e) {
  if (e.os_error) return fmt::format("{} (os error {})", e.message, *e.os_error);
  return e.message;
}

std::string json_text(const JsonError& e) {
  if (e.line == 0) return e.message;
  return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
}

std::string sqlite_text(const SqliteDetail& e) {
  switch (e.form) {
    case SqliteDetail::Form::Failure:
      return e.message ? *e.message : std::string(sqlite3_errstr(e.extended_code));
    case SqliteDetail::Form::InputError:
      return fmt::format("{} in {} at offset {}", e.message.value_or(""), e.statement, e.offset);
    case SqliteDetail::Form::Other:
      break;
  }
  return e.message.value_or("");
}

// The failure codes that point at the database or the machine rather than at the
// user's SQL: SQLITE_INTERNAL..SQLITE_CANTOPEN, SQLITE_PROTOCOL, SQLITE_SCHEMA..SQLITE_AUTH,
// SQLITE_RANGE, SQLITE_NOTADB.
bool is_specific_failure(int primary) {
  // Codes outside these ranges, such as SQLITE_ERROR (1), end with kExitUsage. A constraint
  // failure (19) lies inside them and ends with kExitFailure.
  return (primary >= 2 && primary <= 15) || (primary >= 17 && primary <= 23) || primary == 25 ||
         primary == 26;
}

int sqlite_exit_code(const SqliteDetail& e) {
  switch (e.form) {
    case SqliteDetail::Form::InputError:
      return kExitUsage;
    case SqliteDetail::Form::Failure:
      return is_specific_failure(e.primary_code()) ? kExitFailure : kExitUsage;
    case SqliteDetail::Form::Other:
      break;
  }
  return kExitFailure;
}

}  // namespace

std::string CliError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The final else takes whatever remains of the variant, so a new alternative needs its own
        // branch before it.
        if constexpr (std::is_same_v<V, std::string>)
          return v;
        else if constexpr (std::is_same_v<V, IoError>)
          return io_text(v);
        else if constexpr (std::is_same_v<V, JsonError>)
          return json_text(v);
        else
          return sqlite_text(v);
      },
      value_);
}

std::string CliError::display() const {
  std::string_view prefix;
  switch (kind_) {
    case Kind::Auth:
      prefix = "Authentication error: ";
      break;
    case Kind::NotFound:
      prefix = "Not found: ";
      break;
    case Kind::InvalidArgs:
      prefix = "Invalid arguments: ";
      break;
    case Kind::Render:
      prefix = "Render error: ";
      break;
    case Kind::LocalFile:
      prefix = "Local .jex file error: ";
      break;
    case Kind::General:
      prefix = "Remote API error: ";
      break;
    case Kind::Io:
      prefix = "I/O error: ";
      break;
    case Kind::Json:
      prefix = "JSON error: ";
      break;
    case Kind::Sqlite:
      prefix = "SQLite error: ";
      break;
    case Kind::Python:
      // Python errors carry no prefix: display() gives their message unchanged.
      prefix = "";
      break;
  }
  return std::string(prefix) + message();
}

int CliError::exit_code() const {
  switch (kind_) {
    case Kind::Auth:
      return kExitAuth;
    case Kind::NotFound:
      return kExitNotFound;
    case Kind::InvalidArgs:
      return kExitUsage;
    case Kind::Render:
      return kExitRender;
    case Kind::Sqlite:
      return sqlite_exit_code(std::get<SqliteDetail>(value_));
    case Kind::LocalFile:
    case Kind::General:
    case Kind::Io:
    case Kind::Json:
    case Kind::Python:
      break;
  }
  return kExitFailure;
}

}  // namespace plotvane::cli
