// The write-ahead log that SQLite keeps beside a plain document in WAL mode
// ("<document>-wal", with its index "<document>-shm"), for programs that read or replace
// the document's file as bytes. Frames committed to the log are not in the file yet: a copy
// or hash of the file alone misses them, and a log left beside a file that was replaced is
// replayed over the new file at its next open. Both calls take the document as it is on
// disk; the drawing lock around them is the caller's.
#pragma once

#include <filesystem>

#include "jex/error.h"

namespace jex {

// Whether "<document>-wal" exists and holds at least one byte.
bool has_nonempty_wal(const std::filesystem::path& document);

// Moves every committed frame of the log into the plain document at `document` and empties
// the log (a TRUNCATE checkpoint on a connection of its own, the file opened read-write
// through the door for SQLite's upkeep, WorkingCopyOptions::Purpose::Upkeep in
// jex/document.h: never as a URI, nothing created, bootstrapped or upgraded, no descriptor
// beside SQLite's, and it waits for no other connection). Nothing to do, and success, when
// the log is empty or absent, or when the file cannot be read, is no regular file or is not
// plain SQLite (gzip: it has no log of its own).
// Errors: Sqlite with SQLite's code and text, from the open or the checkpoint, and
// SQLITE_BUSY ("database is locked") when another connection keeps frames in the log (a
// reader inside a transaction, a writer): the frames not moved stay in the log, and the
// file holds only committed pages either way.
Result<void> checkpoint_wal(const std::filesystem::path& document);

}  // namespace jex
