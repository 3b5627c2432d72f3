// The document library's error value. Every fallible library call returns
// std::expected<T, JexError>; the text() of an error is exactly what callers see
// (the Python module raises it unchanged).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace jex {

namespace stream {
// What failed in a byte stream or in the gzip codec over one (jex/byte_stream.h).
enum class FailureKind {
  System,       // a read or write of a descriptor (os_error: its errno; 0 for an injected
                // fault or a write that took no byte)
  Overflow,     // a byte count passed 2^64
  Corrupt,      // the decoder's verdict on its input: header, deflate data or checksum
  NotDocument,  // a document's decoded bytes do not start with the SQLite header
  Refused,      // a document's check refused the size its header declares
  Sink,         // a ByteWriter or member sink refused the bytes
  Codec,        // the compressor or decompressor could not work (memory, initialisation)
};
}  // namespace stream

// The step at which open_working_copy(path, options) failed (jex/document.h), for the
// caller's wording.
enum class OpenStep {
  OpenInput,       // opening or examining the document (os_error)
  NotRegularFile,  // a FIFO, device or socket: refused before anything is read from it
                   // (detail "not a regular file")
  Expand,          // the decoder refused the input (detail: its words; os_error EISDIR for a
                   // folder, else 0)
  CreateWorking,   // creating the working file (os_error; path: folder joined with the
                   // working file's pattern)
  WriteWorking,    // writing the expansion (os_error; path: the working file)
  OpenInPlace,     // SQLite refused the plain document (detail: SQLite's message;
                   // sqlite_code: its code)
  OpenWorking,     // SQLite refused the working file (detail: SQLite's message; sqlite_code:
                   // its code)
  Refused,         // the door refused the document's own table expressions (detail: the
                   // library's text, as its own open reports it)
  NotDocument,     // a private copy's input holds no document by the copy's rule (detail
                   // "not a document"; see WorkingCopyOptions::Purpose::Copy)
};

// The steps of writing a working database back into its document (write_back_working_file
// in jex/document.h), in order.
enum class WriteBackStep {
  ReadWorking,   // opening the working database for reading
  CreateOutput,  // creating the temporary file beside the document
  SetMode,       // giving it the document's mode
  Compress,      // compressing the database into it
  Flush,         // fsync of the temporary file
  Replace,       // renaming it over the document
};

// The library's one error type. Kinds and their text() forms:
//   Db           "db: {}"            opening, bootstrapping or upgrading a database failed; the
//                                    detail is "bootstrap error: {}" or "sqlite error: {}"
//   Sqlite       "sqlite: {}"        an SQLite failure or a stored value the reader rejects
//   Io           "io: {}"            file and codec failures, with the system's text
//   InvalidData  "invalid data: {}"  contents the library refuses, conversion failures
//   OutputFile   "{} (os error {})"  an output file that cannot be made (the Python module
//                                    raises it as OSError; the others as ValueError)
//   Bootstrap    "bootstrap error: {}"  a check of the open path failed (a header value, the
//                                    layout, a migration step); the open path reports it as
//                                    a Db error, the writer's pre-commit check as its own
// As SQLite's extended codes refine its primary ones, an error of a multi-step operation also
// names its step (step<S>()): a byte stream's or the codec's (stream::FailureKind, kind Io),
// open_working_copy(path, options)'s (OpenStep: kind Sqlite for the two SQLite steps, Db for
// Refused, else Io) and write_back_working_file's (WriteBackStep, kind Io). Callers that word such
// errors themselves read the step, os_error(), detail() and path(), never text().
class JexError {
 public:
  enum class Kind { Db, Sqlite, Io, InvalidData, OutputFile, Bootstrap };

  // SQLite's primary or extended result `code` and its message.
  static JexError sqlite(int code, std::string message) {
    JexError out(Kind::Sqlite, std::move(message));
    out.sqlite_code_ = code;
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

  // A byte stream's or the codec's failure: Io, with the system's number where the system
  // failed (0 otherwise).
  static JexError stream(stream::FailureKind step, std::string text, int os_error = 0) {
    JexError e = io(std::move(text), os_error);
    e.step_ = step;
    return e;
  }
  // A failure of open_working_copy(path, options) at `step`: the system's number (0 when
  // none), the text (strerror, the decoder's or SQLite's words), the file concerned and, for
  // SQLite's refusal, its result code.
  static JexError open_step(OpenStep step, int os_error, std::string text, std::string path = {},
                            int sqlite_code = 0) {
    const bool by_sqlite = step == OpenStep::OpenInPlace || step == OpenStep::OpenWorking;
    const Kind kind = step == OpenStep::Refused ? Kind::Db : by_sqlite ? Kind::Sqlite : Kind::Io;
    JexError e(kind, std::move(text));
    e.os_error_ = os_error;
    e.sqlite_code_ = sqlite_code;
    e.step_ = step;
    e.path_ = std::move(path);
    return e;
  }
  // A failure of write_back_working_file at `step`: the system's number (0 for a codec
  // failure that is no system error), its text and the temporary file (see WriteBackStep).
  static JexError write_back(WriteBackStep step, int os_error, std::string text,
                             std::string temp_path) {
    JexError e = io(std::move(text), os_error);
    e.step_ = step;
    e.path_ = std::move(temp_path);
    return e;
  }
  // A conversion failure (jex/convert/errors.h): InvalidData with the conversion's text.
  // `raised` marks one whose cause is an error the caller's runtime already holds (a pending
  // Python exception) and that must reach the caller unchanged; the text is then
  // informative only.
  static JexError conversion(std::string text, bool raised = false) {
    JexError e = invalid_data(std::move(text));
    e.raised_ = raised;
    return e;
  }

  Kind kind() const { return kind_; }
  // The payload without the kind's prefix.
  const std::string& detail() const { return detail_; }
  // SQLite's result code for the Sqlite kind and for a Db error that came from SQLite (0
  // otherwise).
  int sqlite_code() const { return sqlite_code_; }
  // The system's error number of the OutputFile kind and of an Io error that is the
  // system's (0 otherwise).
  int os_error() const { return os_error_; }
  // The step of a multi-step operation that failed, when it is of type S (stream::FailureKind,
  // OpenStep or WriteBackStep); nullopt otherwise.
  template <class S>
  std::optional<S> step() const {
    if (const S* s = std::get_if<S>(&step_)) return *s;
    return std::nullopt;
  }
  template <class S>
  bool is(S step) const {
    return this->step<S>() == step;
  }
  // See conversion().
  bool raised() const { return raised_; }
  // The text of the kind, as listed above.
  std::string text() const;

  // The file an Io or OutputFile error concerns, where the library knows it (empty
  // otherwise; for a step error the step's file). text() leaves it out; text_with_path()
  // names it after the kind's payload, quoted: "io: {detail}: '{path}'" and
  // "{description}: '{path}' (os error {})" (the other kinds, and errors without a path, as
  // text()).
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
  std::variant<std::monostate, stream::FailureKind, OpenStep, WriteBackStep> step_;
  bool raised_ = false;
};

template <class T>
using Result = std::expected<T, JexError>;

}  // namespace jex
