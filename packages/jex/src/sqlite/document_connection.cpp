// The opener of every connection on a document, an image or a copy (see
// jex/document_connection.h).
#include "jex/document_connection.h"

#include <string>

#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "sqlite/read_ahead_vfs.h"

namespace jex {

Result<Connection> open_document_connection(const std::filesystem::path& file, int flags,
                                            Triggers triggers) {
  // SQLite would open the name cut short at a NUL byte: another file.
  if (!plotvane::platform::is_usable_path_text(file.native()))
    return std::unexpected(JexError::sqlite(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)));
  sqlite3* raw = nullptr;
  // With SQLITE_OPEN_URI the caller has built the URI itself (a read-only cached copy).
  const std::string name = (flags & SQLITE_OPEN_URI) != 0 ? file.native()
                           : file.empty()                 ? std::string(":memory:")
                                                          : non_uri_path(file.native());
  // A file is read through the read-ahead VFS (sqlite/read_ahead_vfs.h); it reads like
  // SQLite's default until a payload walk switches it on.
  const char* vfs = file.empty() ? nullptr : read_ahead_vfs_name();
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, vfs);
  Connection db(raw);
  if (rc != SQLITE_OK) return std::unexpected(last_sqlite_error(raw, rc));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // The schema stays trusted: this SQLite marks its JSON functions as not innocuous, and the
  // library's own tables check json_valid(), so an untrusted schema would refuse every
  // document. With no trigger or view of the document running, what is left of its SQL is
  // the expressions of its indexes and tables, which the open path's checks bound, and
  // functions SQLite marks direct-only never run from a schema either way.
  set_triggers(raw, triggers);
  return db;
}

void set_triggers(sqlite3* db, Triggers triggers) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, triggers == Triggers::Library ? 1 : 0,
                    nullptr);
}

}  // namespace jex
