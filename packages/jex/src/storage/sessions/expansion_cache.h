// A folder of expanded copies of gzip documents, so that reading an unchanged large
// compressed document again costs what reading its plain form costs.
//
// Rules:
// - Only reads use it: an entry is opened read-only and immutable, never written, and a
//   working copy that may be written back never comes from here. Writing a document
//   replaces its file (a new inode, new times, a new trailer), which no entry's key matches.
// - Key: SHA-256 of the input's identity and content markers, taken from the open
//   descriptor that is then decoded: device, inode, size, modification and status-change
//   times in nanoseconds, its first 64 bytes and its last 8 (for one gzip member, the
//   CRC-32 and length of everything it holds). A replaced file has another inode or times;
//   one rewritten in place has new times, and when a coarse clock leaves them equal, another
//   trailer for any other content but a CRC-32 collision. The status-change time cannot be
//   set back by the file's owner. A mismatch is a miss, never another document's read.
// - Entry: "{32 hex digits of the key}-{8 hex digits}.sqlite", the second part the CRC-32
//   of the entry's bytes. A hit is verified against it in full before use; a damaged or cut
//   entry is removed and counts as a miss. An entry holds the expansion exactly as a
//   working file would (bytes past the database size its header declares are left out),
//   with the header's WAL flags cleared (there is no "-wal" beside it).
// - Publishing: the expansion goes into "expanding-XXXXXX-{pid}.sqlite" in the folder
//   (platform::TempFile::create_marked, which first removes those of dead owners, and only
//   that kind of file), is checked (the SQLite header, the input unchanged since the key was
//   taken) and renamed to its entry name, so an entry name is never seen half written. A
//   name's content is fixed by the name, so a second writer of the same entry renames the
//   same bytes over it.
// - Bound: the entries' sizes add up to at most the given limit; before publishing, the
//   entries used longest ago (a hit refreshes its modification time) are removed to make
//   room. An expansion larger than the limit is not cached.
// - Any failure here (no folder, a full disk, a damaged input) only makes a miss that is not
//   stored: the caller then takes its usual path, which reports the input's faults in its
//   own words.
// - The folder is made with mode 0700; entries have mode 0600. Removing the folder, or any
//   file in it, at any time is safe: readers that hold an entry open keep reading it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace jex {

struct ExpansionCache {
  std::filesystem::path folder;
  std::uint64_t limit = 0;  // bytes of all entries together
  // Only inputs whose file or stored length (the trailer's) is larger are cached; smaller
  // ones are left to the caller's own path.
  std::uint64_t above = 0;
};

// A verified entry for the gzip document open at `input_fd`, expanded and stored first on a
// miss; nullopt when there is none to use (the descriptor's offset is then unspecified).
std::optional<std::filesystem::path> cached_expansion(const ExpansionCache& cache, int input_fd);

// A read-only connection on `entry` (immutable: no lock, no journal), or nullptr.
sqlite3* open_cached_expansion(const std::filesystem::path& entry);

}  // namespace jex
