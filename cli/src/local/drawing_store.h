// The open local drawing: one SQLite connection on a .jex file, whatever its form, on the
// library's working copy (jex::open_working_copy with this tool's rules).
//
// A plain drawing (its first 15 bytes are "SQLite format 3") is opened in place, so each
// commit lands in the file at once. Every other file is expanded as gzip (its first member;
// what it holds is not examined: SQLite refuses a non-database at the first statement)
// into "plotvane_local_XXXXXX-{pid}.sqlite" in the temporary folder; write_back_local_drawing
// hands that copy to the library's write-back (jex::WorkingCopy::write_back: one gzip member
// of the fixed header, level 6, in a ".tmp" sibling named with the pid, flushed and renamed
// over the drawing), so the drawing on disk is always the old or the new version. A path
// that is not a regular file is refused before anything is read from it.
//
// A locked store also holds the drawing lock shared with the desktop's saves
// ("<canonical path>.plotvane-lock"), taken before the drawing is read and released when
// the store is dropped. Dropping closes the connection, removes the copy, then releases
// the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "errors/cli_error.h"
#include "jex/document.h"
#include "output/output_mode.h"
#include "plotvane/platform/file_lock.h"

namespace plotvane::cli {

// Whether a command that waits for a drawing held by another program says so.
enum class LockNotice {
  silent,
  on_stderr,  // after 1 s of waiting, one line on stderr (human output)
};

// What the door does with a drawing whose own tables carry an expression the library does
// not define (code the drawing carries, which SQLite would run on every write of the
// table): the library's verdict (jex::WorkingCopyOptions::TableExpressions).
enum class DoorCheck {
  none,                        // reading commands: the drawing opens as stored
  refuse_foreign_expressions,  // writing commands: LocalFile with the library's text, before
                               // anything evaluates such an expression
  bound_foreign_expressions,   // run-sql --mutate, the way to mend such a drawing: it opens, and
                               // every statement runs under the library's work budget and
                               // length limit
};

class LocalDrawingStore {
 public:
  LocalDrawingStore(LocalDrawingStore&&) noexcept = default;
  LocalDrawingStore& operator=(LocalDrawingStore&&) noexcept = default;
  ~LocalDrawingStore() = default;

  // The drawing as the caller named it, or its absolute form for locked opens.
  const std::string& path() const { return path_; }
  bool in_place() const { return copy_.in_place(); }
  // A compressed drawing opened for a read in memory: no expanded copy exists.
  bool in_memory() const { return copy_.in_memory(); }
  bool locked() const { return lock_.has_value(); }
  // The expanded copy of a compressed drawing.
  std::optional<std::filesystem::path> expanded_copy() const;

  // Notes kept with a compressed drawing's copy in the expansion cache, or for a plain drawing
  // opened to read in that folder while a read transaction is open (jex::WorkingCopy::
  // cached_note): none, and none kept, for any other open.
  std::optional<std::string> cached_note(std::string_view name) const {
    return copy_.cached_note(name);
  }
  void keep_cached_note(std::string_view name, std::string_view value) const {
    (void)copy_.keep_cached_note(name, value);
  }

  sqlite3* db() const { return copy_.connection(); }
  jex::StatementCache& statements() { return copy_.statements(); }

 private:
  friend CliResult<LocalDrawingStore> open_store(const std::string& path,
                                                 std::uint64_t memory_limit, DoorCheck check);
  friend CliResult<LocalDrawingStore> open_local_drawing_locked(const std::string& path,
                                                                LockNotice notice, DoorCheck check);
  friend CliResult<void> write_back_local_drawing(LocalDrawingStore& store);
  LocalDrawingStore(std::string path, jex::WorkingCopy copy)
      : path_(std::move(path)), copy_(std::move(copy)) {}

  // Declared in reverse drop order: the connection closes and the copy goes first, then
  // the lock is released.
  std::optional<platform::DrawingLock> lock_;
  std::string path_;
  jex::WorkingCopy copy_;
};

// Opens the drawing without the lock. Errors: NotFound "Local file not found: {}" when
// the drawing does not exist (ENOENT, ENOTDIR), Io for other metadata failures,
// LocalFile for the open and expansion failures; nothing is left behind.
CliResult<LocalDrawingStore> open_local_drawing(const std::string& path);

// Refuses, without waiting on it, a drawing that is not there or is a FIFO, device or socket,
// with the texts the opens above give; every other path passes, to succeed or fail where it
// is used.
CliResult<void> refuse_special_drawing(const std::string& path);

// Opens the drawing without the lock for a command that only reads it: as
// open_local_drawing, except for a compressed drawing. One whose file and database are both
// at most kExpansionCacheAbove bytes is expanded into memory; a larger one is read from its
// expanded copy in the library's expansion cache (jex::WorkingCopyOptions::expansion_cache),
// made by the first read of that drawing:
// "$XDG_CACHE_HOME/com.harvolin.plotvane/expanded-drawings" (else under "~/.cache"), at most
// kExpansionCacheLimit bytes. Without a home folder, or when no entry can be used or made,
// it is expanded into memory up to kReadInMemoryLimit, else into a working copy. Nothing the
// command reads differs.
inline constexpr std::uint64_t kReadInMemoryLimit = 64u << 20;
inline constexpr std::uint64_t kExpansionCacheAbove = 1u << 20;
inline constexpr std::uint64_t kExpansionCacheLimit = std::uint64_t{2} << 30;
CliResult<LocalDrawingStore> open_local_drawing_to_read(const std::string& path);

// Makes the path absolute (failure: Io), fails as open_local_drawing does for a drawing
// that is not there (NotFound, and no lock file is made), takes the drawing lock (Io), then
// opens as above under the absolute path with the door's `check` (by default a drawing with
// foreign table expressions is refused: LocalFile with the library's text, the file
// untouched; a drawing removed meanwhile: NotFound, with the path as given); any later
// failure releases the lock.
CliResult<LocalDrawingStore> open_local_drawing_locked(
    const std::string& path, LockNotice notice = LockNotice::silent,
    DoorCheck check = DoorCheck::refuse_foreign_expressions);

// The notice for an output mode: on stderr for human output only.
LockNotice lock_notice_for(OutputMode mode);

// Checkpoints the WAL (result ignored); for a compressed drawing writes the copy back
// (a store opened in memory to read refuses: "Failed to read modified SQLite database: ...")
// through the copy's own write-back (jex::WorkingCopy::write_back). The store stays open. On
// failure the drawing is untouched and no ".tmp" file remains.
CliResult<void> write_back_local_drawing(LocalDrawingStore& store);

}  // namespace plotvane::cli
