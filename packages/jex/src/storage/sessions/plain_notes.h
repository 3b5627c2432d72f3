// Notes on plain documents read in place: a short answer a reader computed from a plain
// document (its counts, say), kept in a small file of the expansion cache's folder so that
// the next read of the unchanged document takes it instead of computing it again.
//
// Rules:
// - The document itself is never written, nor given attributes: any program may write it in
//   place, and the reader may not own it. A note lives in "plain-{device}-{inode}.note" (16
//   hex digits each) of the cache folder, one per document (keeping another name replaces
//   it), written to "noting-XXXXXX-{pid}.note" there (platform::TempFile::create_marked,
//   which first removes those of dead owners) and renamed into place.
// - Binding: the note holds the document's state when it was kept, observed while the
//   connection holds a read transaction on the document (SQLite's shared lock: no writer in
//   rollback-journal mode commits meanwhile, and a hot journal has been rolled back): the
//   file's device, inode, size, modification and status-change times in nanoseconds, and
//   the header's file change counter (offset 24), which every committed transaction in
//   rollback-journal mode increments. The file is the connection's own: the status is taken
//   of the name SQLite opened, before and after SQLite confirms that the name still leads to
//   the inode it has open, and no descriptor on the document is opened (closing one would
//   drop the connection's locks). A document whose header marks WAL mode (write or read
//   version 2) takes no notes: its commits need not touch the counter.
// - A note is kept only when the document is as observed before the answer was computed,
//   and its status-change time is at least kRacyWindow before now: a write within the file
//   system's timestamp granularity of that time could leave both times as they were, so a
//   document changed that recently is not noted. The status-change time cannot be set by a
//   program, so a write made through the kernel later moves it.
// - Not caught: a change that keeps the file's identity, size, both times and the change
//   counter, which no write through the kernel's normal path makes after the racy window (a
//   clock set back, a fault of the disk).
// - At most kNoteFiles notes are kept: keeping one removes those read longest ago (a hit
//   marks its note as read) past that number. Nothing else in the folder is touched.
// - Any failure (no folder, a full disk, a file system without the calls) is a miss that is
//   not stored.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plotvane/platform/files.h"

namespace jex {

inline constexpr std::chrono::seconds kRacyWindow{2};
inline constexpr std::size_t kNoteFiles = 512;

// The state of the plain document open on `db` that a note is bound to.
struct PlainDocumentState {
  plotvane::platform::FileIdentity file;
  std::chrono::nanoseconds changed{0};  // the status-change time since 1970
  // "{device} {inode} {size} {mtime} {ctime} {change counter}", times as seconds.nanoseconds
  std::string binding;
};

// The state of the document `db` has open as "main", while `db` holds a read transaction
// (and no write transaction) on it; nullopt otherwise, for a document in WAL mode, and for one
// whose name no longer leads to the file open.
std::optional<PlainDocumentState> plain_document_state(sqlite3* db);

// The note `name` kept in `folder` for the document in `state`, if any.
std::optional<std::string> plain_note(const std::filesystem::path& folder,
                                      const PlainDocumentState& state, std::string_view name);

// Keeps `value` as the note `name` of the document in `state`, which the caller observed
// before computing `value` and again after (equal bindings); false when it is not kept (the
// racy window, more than kNoteLimit bytes, a failure). `folder` is made (mode 0700) when
// missing.
bool keep_plain_note(const std::filesystem::path& folder, const PlainDocumentState& state,
                     std::string_view name, std::string_view value);

namespace plain_notes_testing {
// Replaces kRacyWindow and kNoteFiles for later calls (nullopt restores them).
void set_racy_window(std::optional<std::chrono::nanoseconds> window);
void set_note_files(std::optional<std::size_t> files);
}  // namespace plain_notes_testing

}  // namespace jex
