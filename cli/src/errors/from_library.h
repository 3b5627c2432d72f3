// The one edge between the document library's failures and the tool's: every failure
// value of the library (jex::JexError, with the step of an open, a write-back or a byte
// stream inside it) becomes a CliError here and nowhere
// else, and the tool's own refusals that must travel through the library (a byte sink
// that stops the library's decoder) are made here too. The rest of the tool names no
// field of a library error; the tool's wording of the library's failing steps lives in
// this file's catalogue.
#pragma once

#include <string>

#include "errors/cli_error.h"
#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/error.h"

namespace plotvane::cli::from_library {

// ---- SQLite through the library ----------------------------------------------------

// The SQLite kind (failure form) for an SQLite failure the library passes on: its result
// code, and its message where that is more than SQLite's text for the code.
CliError sqlite(const jex::JexError& error);
// The SQLite kind (other form) with the library's whole text: a step of the library
// inside one of the tool's transactions.
CliError sqlite_other(const jex::JexError& error);
// The SQLite kind (other form) with the text of a column rule that refused a stored value
// (the rule's words, without the kind's prefix).
CliError refused_value(const jex::JexError& error);
// A copy of a drawing or the recovery of its journal: the SQLite kind with SQLite's own
// text for its code when SQLite failed, else the I/O kind with the library's text.
CliError copy_failure(const jex::JexError& error);
// Streaming a stored file's bytes: a library refusal of the bytes is LocalFile with the
// library's text; an SQLite failure is the SQLite kind (failure form, or the other form
// when SQLite gave no code).
CliError stored_payload(const jex::JexError& error);
// The library's text as the tool quotes it inside a text of its own.
std::string text(const jex::JexError& error);

// ---- Drawing files -----------------------------------------------------------------

// The tool's wording of each failing step of the library's open of the drawing at `path`.
// A failure that names no OpenStep is worded by its kind: an SQLite one as SQLite's refusal
// of the database, a system one as the failed open of `path`, any other with the library's
// text.
CliError open_failure(const std::string& path, const jex::JexError& failure);
// Whether the open stopped because the path names a FIFO, a device or a socket.
bool is_special_file(const jex::JexError& failure);
// The tool's wording of each failing step of the library's write-back; one that names no
// WriteBackStep is the I/O kind (its system error, else the library's text).
CliError write_back_failure(const jex::JexError& failure);
// A write-back asked of a copy the library opened only for reading.
CliError reading_copy_not_written(const jex::Result<void>& refused);

// ---- Byte streams ------------------------------------------------------------------

// The library's gzip decoder refused the input: the I/O kind with the decoder's words.
CliError decode_failure(const jex::JexError& failure);
// Whether the library's stream stopped because the tool's sink refused a write.
bool stopped_by_sink(const jex::JexError& failure);
// What the tool's sink returns to the library's stream when it refuses a write (the tool
// keeps its own reason aside); `message` is the library's to quote, if it does.
jex::stream::IoResult sink_refusal(std::string message = {});

}  // namespace plotvane::cli::from_library
