/*
 * Translates errors of the drawing library into the tool's CliError, choosing both kind and
 * wording. The translators for opening and writing back ask the error which step failed and word
 * the result by that step; an error that names no step is worded from its kind, system error
 * number or text. The stream functions work together: sink_refusal makes the error with which a
 * sink of the tool stops a stream, and stopped_by_sink recognises it afterwards. Nothing here
 * keeps state.
 */
#include "errors/from_library.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/messages.h"
#include "plotvane/platform/error.h"

namespace plotvane::cli::from_library {

namespace {

namespace fs = std::filesystem;

// ---- The tool's wording of the library's failing steps ------------------------------

CliError failed_to_open(std::string_view path, std::string_view system_text) {
  // As a LocalFile error this is shown behind "Local .jex file error: " and ends with
  // kExitFailure.
  return CliError::local_file(fmt::format("Failed to open {}: {}", path, system_text));
}
CliError not_a_regular_file(std::string_view path) {
  return failed_to_open(path, "not a regular file (a FIFO, device or socket is no drawing)");
}
// A plain drawing's path that SQLite cannot open for its length.
std::string path_too_long_text(std::size_t length, std::size_t limit) {
  return fmt::format(
      "the drawing's path is {} bytes long; a plain drawing's path may have at "
      "most {} bytes",
      length, limit);
}
CliError failed_to_open_database(std::string_view sqlite_text) {
  return CliError::local_file(fmt::format("Failed to open SQLite database: {}", sqlite_text));
}
CliError failed_to_decompress(std::string_view path, std::string_view decoder_text) {
  return CliError::local_file(fmt::format(
      "Failed to decompress .jex file {}: {}. Is it a valid .jex file?", path, decoder_text));
}
CliError failed_to_create_temporary_file(std::string_view text) {
  return CliError::local_file(fmt::format("Failed to create temporary file: {}", text));
}
CliError failed_to_write_decompressed(std::string_view text) {
  return CliError::local_file(fmt::format("Failed to write decompressed database: {}", text));
}
CliError failed_to_open_decompressed(std::string_view sqlite_text) {
  return CliError::local_file(
      fmt::format("Failed to open decompressed SQLite database: {}", sqlite_text));
}
CliError failed_to_read_modified(std::string_view text) {
  return CliError::local_file(fmt::format("Failed to read modified SQLite database: {}", text));
}
CliError failed_to_compress(std::string_view text) {
  return CliError::local_file(fmt::format("Failed to compress .jex file: {}", text));
}
CliError failed_to_overwrite(std::string_view system_text) {
  return CliError::local_file(fmt::format("Failed to overwrite original .jex file: {}",
                                          messages::persist_failure_text(system_text)));
}

// ---- Helpers of the drawing-file steps ---------------------------------------------

std::string os_text(int err) {
  return platform::os_error_text(err);
}

// `text` " at path " and the path as a quoted string, the form of errors while creating
// or writing one of the tool's temporary files.
std::string at_path(std::string_view text, const fs::path& path) {
  std::string quoted;
  for (char c : path.string()) {
    // Quotes and backslashes are escaped, so the closing quote stays unambiguous: a"b is shown as
    // "a\"b".
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return fmt::format("{} at path \"{}\"", text, quoted);
}

CliError io_at_path(std::string_view text, const fs::path& path) {
  return CliError::io(IoError{at_path(text, path), std::nullopt});
}

// SQLite opens paths up to its file system's limit (mxPathname, side files included): a
// longer one is named as such, not as SQLite's "unable to open database file".
std::optional<std::string> path_too_long(const std::string& path) {
  // A null name asks for the default VFS; without one no limit is known and the check is skipped.
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  // With an mxPathname of 512 the limit is 510: a path of 510 bytes passes and one of 511 is
  // reported.
  const auto limit = static_cast<std::size_t>(vfs->mxPathname) - 2;
  std::error_code ec;
  // The full path is measured, since a short relative name can lie deep in the folder tree. If it
  // cannot be made absolute, the text as given is measured.
  fs::path absolute = fs::absolute(path, ec);
  const std::size_t length = (ec ? fs::path(path) : absolute).native().size();
  if (length <= limit) return std::nullopt;
  return path_too_long_text(length, limit);
}

}  // namespace

// ---- SQLite through the library ----------------------------------------------------

CliError sqlite(const jex::JexError& error) {
  const int code = error.sqlite_code();
  SqliteDetail out;
  out.extended_code = code;
  // The standard text is dropped here as in CliError::sqlite_failure, because sqlite_text supplies
  // it from the code. The form stays at its default, Failure, so the exit code follows from the
  // result code.
  if (error.detail() != sqlite3_errstr(code)) out.message = error.detail();
  return CliError::sqlite(std::move(out));
}

CliError sqlite_other(const jex::JexError& error) {
  return CliError::sqlite_other(error.text());
}

// Takes detail() where sqlite_other takes text(); both give the Other form, which ends with
// kExitFailure.
CliError refused_value(const jex::JexError& error) {
  return CliError::sqlite_other(error.detail());
}

CliError copy_failure(const jex::JexError& error) {
  // With no connection to ask, the code is kept as it is and sqlite3_errstr supplies the text.
  // Code 0 is taken as a failure outside SQLite and becomes an I/O error.
  if (error.sqlite_code() != 0) return CliError::sqlite_failure(nullptr, error.sqlite_code());
  return CliError::io_message(error.text());
}

CliError stored_payload(const jex::JexError& error) {
  if (error.kind() != jex::JexError::Kind::Sqlite) return CliError::local_file(error.text());
  // Code 0 has to be taken out before sqlite(): there it would become a Failure without a failing
  // code and end with kExitUsage.
  if (error.sqlite_code() == 0) return CliError::sqlite_other(error.detail());
  return sqlite(error);
}

std::string text(const jex::JexError& error) {
  return error.text();
}

// ---- Drawing files -----------------------------------------------------------------

CliError open_failure(const std::string& path, const jex::JexError& f) {
  using enum jex::OpenStep;
  const std::optional<jex::OpenStep> step = f.step<jex::OpenStep>();
  if (!step) {
    // A failure of the library that names no step of the open: worded by what it is.
    if (f.kind() == jex::JexError::Kind::Sqlite) return failed_to_open_database(f.detail());
    if (f.os_error() != 0) return failed_to_open(path, os_text(f.os_error()));
    return CliError::local_file(f.text());
  }
  switch (*step) {
    case OpenInput:
      return failed_to_open(path, os_text(f.os_error()));
    case NotRegularFile:
      return not_a_regular_file(path);
    case Expand:
    case NotDocument:
      // A system error number takes precedence; without one the library's own detail explains why
      // the content was refused.
      return failed_to_decompress(path, f.os_error() != 0 ? os_text(f.os_error()) : f.detail());
    case CreateWorking:
      return failed_to_create_temporary_file(at_path(os_text(f.os_error()), f.path()));
    case WriteWorking:
      return failed_to_write_decompressed(at_path(os_text(f.os_error()), f.path()));
    case OpenInPlace:
      // The length is looked at only after the open has failed, so this check can explain a
      // failure but not cause one.
      if (auto too_long = path_too_long(path)) return failed_to_open_database(*too_long);
      return failed_to_open_database(f.detail());
    case Refused:
      return CliError::local_file(f.text());
    case OpenWorking:
      // OpenWorking leaves the switch for the final return, which also covers a value that matches
      // no case.
      break;
  }
  return failed_to_open_decompressed(f.detail());
}

bool is_special_file(const jex::JexError& failure) {
  return failure.is(jex::OpenStep::NotRegularFile);
}

CliError write_back_failure(const jex::JexError& f) {
  using enum jex::WriteBackStep;
  const std::optional<jex::WriteBackStep> step = f.step<jex::WriteBackStep>();
  if (!step) return f.os_error() != 0 ? CliError::io(f.os_error()) : CliError::io_message(f.text());
  switch (*step) {
    case ReadWorking:
      return failed_to_read_modified(os_text(f.os_error()));
    case CreateOutput:
      return io_at_path(os_text(f.os_error()), f.path());
    case Compress:
      // With a system error number the result is an I/O error naming the path; without one it is a
      // LocalFile error with the compression detail.
      return f.os_error() != 0 ? io_at_path(os_text(f.os_error()), f.path())
                               : failed_to_compress(f.detail());
    case Replace:
      return failed_to_overwrite(os_text(f.os_error()));
    case SetMode:
    case Flush:
      // SetMode and Flush share the plain I/O error below, which has the system's text and number
      // but no path.
      break;
  }
  return CliError::io(f.os_error());
}

CliError reading_copy_not_written(const jex::Result<void>& refused) {
  // error() may be called only on a failed result, so a successful one gives an empty text
  // instead.
  return failed_to_read_modified(refused ? "" : refused.error().detail());
}

// ---- Byte streams ------------------------------------------------------------------

CliError decode_failure(const jex::JexError& failure) {
  return CliError::io_message(failure.detail());
}

bool stopped_by_sink(const jex::JexError& failure) {
  return failure.is(jex::stream::FailureKind::Sink);
}

jex::stream::IoResult sink_refusal(std::string message) {
  // FailureKind::Sink is what stopped_by_sink looks for, so the two must change together;
  // otherwise a refusal by the tool could not be told from a stream failure.
  return std::unexpected(jex::JexError::stream(jex::stream::FailureKind::Sink, std::move(message)));
}

}  // namespace plotvane::cli::from_library
