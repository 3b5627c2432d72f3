// A folder of expanded copies of gzip documents, so that reading an unchanged large
// compressed document again costs what reading its plain form costs.
//
// Rules:
// - Only reads use it: an entry is opened read-only and immutable, never written, and a
//   working copy that may be written back never comes from here. Writing a document
//   replaces its file (a new inode, new times, a new trailer), which no entry's key matches.
// - Key: the 128-bit XXH3 hash (xxHash, compiled in) of the input's identity and content
//   markers, taken from the open descriptor that is then decoded: device, inode, size,
//   modification and status-change times in nanoseconds, its first 64 bytes and its last 8
//   (for one gzip member, the CRC-32 and length of everything it holds). A replaced file has
//   another inode or times; one rewritten in place has new times, and when a coarse clock
//   leaves them equal, another trailer for any other content but a CRC-32 collision. The
//   status-change time cannot be set back by the file's owner. A mismatch is a miss, never
//   another document's read.
// - Entry: "{32 hex digits of the key}-{8 hex digits}.sqlite", the second part the check
//   value: the low 32 bits of the 64-bit XXH3 hash of the key and of the entry file's
//   identity when it was published (device, inode, size, modification time in nanoseconds).
//   An entry holds the expansion exactly as a working file would (bytes past the database
//   size its header declares are left out), with the header's WAL flags cleared (there is
//   no "-wal" beside it). Its bytes are checked in full once, by the decode that publishes
//   it (the member's CRC-32 and length); from then on it is read-only. A hit costs the same
//   at every size: the entry named by the key must carry the check value of that key and of
//   its own identity now, so an entry given another document's key, another file put in its
//   place, and one written to since (a write sets the modification time) are misses and are
//   removed. Not caught: a change of an entry's bytes that keeps its inode, size and
//   modification time (a rewrite in place with the times set back, a fault of the disk).
// - Publishing: the expansion goes into "expanding-XXXXXX-{pid}.sqlite" in the folder
//   (platform::TempFile::create_marked, which first removes those of dead owners, and only
//   that kind of file), is checked (the SQLite header, the input unchanged since the key was
//   taken), given the precise time of publishing as its modification time (which a later
//   write, stamped from the file system's coarser clock, does not repeat) and renamed to its
//   entry name, so an entry name is never seen half written; other entries of the same key
//   published before it (by a writer at the same time) are then removed, and a reader
//   keeps the last published of those whose check holds.
// - Bound: the entries' sizes add up to at most the given limit; before publishing, the
//   entries used longest ago (a hit refreshes its access time) are removed to make room. An
//   expansion larger than the limit is not cached.
// - Notes: a reader may keep short answers it computed from an entry with the entry, an
//   extended attribute of its file ("user.jex.note.{name}") that holds the entry's identity
//   when the note was kept (device, inode, size, modification time in nanoseconds) and the
//   answer. A note is read only while that identity is the entry's own, so it goes with the
//   entry it was computed from (removed, replaced, written to, renamed from another's) and
//   holds as long as the entry's bytes do; not caught, as for the bytes: a note rewritten
//   with that identity in it. A file system without user extended attributes keeps none.
//   Plain documents' notes live in the same folder under names of their own (see
//   plain_notes.h), which no sweep here touches.
// - Any failure here (no folder, a full disk, a damaged input) only makes a miss that is not
//   stored: the caller then takes its usual path, which reports the input's faults in its
//   own words.
// - The folder is made with mode 0700; entries have mode 0600. Removing the folder, or any
//   file in it, at any time is safe: readers that hold an entry open keep reading it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jex {

struct ExpansionCache {
  std::filesystem::path folder;
  std::uint64_t limit = 0;  // bytes of all entries together
  // Only inputs whose file or stored length (the trailer's) is larger are cached; smaller
  // ones are left to the caller's own path.
  std::uint64_t above = 0;
};

// The entry for the gzip document open at `input_fd` whose name checks against its key and
// its own identity, expanded and published first on a miss; nullopt when there is none to use
// (the descriptor's offset is then unspecified).
std::optional<std::filesystem::path> cached_expansion(const ExpansionCache& cache, int input_fd);

// Makes the cache folder (mode 0700) when it is missing; whether it is there.
bool ensure_cache_folder(const std::filesystem::path& folder);

// A read-only connection on `entry` (immutable: no lock, no journal), or nullptr.
sqlite3* open_cached_expansion(const std::filesystem::path& entry);

// The note `name` kept with `entry` for its present identity, if any.
std::optional<std::string> entry_note(const std::filesystem::path& entry, std::string_view name);

// Keeps `value` as the note `name` of `entry` (replacing one kept before); false when it
// cannot be kept. `name` and `value` are short (a note is at most kNoteLimit bytes in all).
inline constexpr std::size_t kNoteLimit = 256;
bool keep_entry_note(const std::filesystem::path& entry, std::string_view name,
                     std::string_view value);

}  // namespace jex
