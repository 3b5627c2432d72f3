// A pass-through VFS over SQLite's default one, under every document connection on a file,
// whose main-database files can read ahead. SQLite reads a large BLOB one overflow page at a
// time, one system call per page; the pages of a BLOB written in one go lie one after
// another in the file. While a caller has switched read-ahead on (ScopedReadAhead), a read
// that starts where the previous one ended fills a window of the file in one call, and the
// reads that fall inside it are copied from there. The document's file is still only read,
// never mapped.
//
// The window holds bytes only as long as nothing can have changed them: it is dropped on
// every lock change, write, truncation or shared-memory call of the file, and when read-ahead
// is switched off. A window read that fails is retried as the read SQLite asked for, so
// SQLite sees the same result and the same error as without read-ahead.
#pragma once

#include <sqlite3.h>

namespace jex {

// The VFS name for sqlite3_open_v2 (registered on the first call, never as the default);
// nullptr when it cannot be registered, and SQLite's default VFS serves then.
const char* read_ahead_vfs_name();

// Read-ahead on for the main database of `db` while this lives (nothing when the connection
// is not on the VFS above, as for an image in memory).
class ScopedReadAhead {
 public:
  explicit ScopedReadAhead(sqlite3* db);
  ~ScopedReadAhead();
  ScopedReadAhead(const ScopedReadAhead&) = delete;
  ScopedReadAhead& operator=(const ScopedReadAhead&) = delete;

 private:
  sqlite3* db_;
  bool on_ = false;
};

}  // namespace jex
