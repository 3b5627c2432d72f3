// Small SQLite helpers shared by the open routine, the checks and the migration chain:
// batches, errors, header pragmas and existence checks with bound names.
#include "jex/statement_cache.h"
#include "sqlite/exec.h"
#include "storage/messages.h"
#include "storage/schema/database.h"
#include "support/try.h"

namespace jex {

Result<std::int64_t> read_user_version(sqlite3* db) {
  auto v = query_single_int64(db, "PRAGMA main.user_version");
  JEX_TRY(v);
  return *v;
}

Result<std::int64_t> read_application_id(sqlite3* db) {
  auto v = query_single_int64(db, "PRAGMA main.application_id");
  JEX_TRY(v);
  return *v;
}

Result<void> apply_connection_pragmas(sqlite3* db, JournalSwitch journal) {
  // kConnectionPragmas without its first line, the journal mode.
  std::string_view pragmas = kConnectionPragmas;
  if (journal == JournalSwitch::Keep) pragmas.remove_prefix(pragmas.find('\n') + 1);
  auto applied = exec_batch(db, pragmas);
  if (!applied) {
    return std::unexpected(messages::pragma_apply_failed(applied.error().detail()));
  }
  return {};
}

}  // namespace jex
